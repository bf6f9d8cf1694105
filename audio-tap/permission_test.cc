#include "permission.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace orlent {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(AudioCapturePermission, AnswersOfThePreflight) {
  const std::string log = ::testing::TempDir() + "tcc_stub_log_" + std::to_string(getpid());
  unlink(log.c_str());
  setenv("AUDIO_TAP_TCC_LOG", log.c_str(), 1);
  const std::pair<const char*, const char*> cases[] = {
      {"0", "granted"}, {"1", "denied"}, {"2", "not-asked"}, {"-1", "not-asked"}, {"4294967296", "not-asked"},
  };
  std::string expectedLog;
  for (const auto& [answer, reason] : cases) {
    setenv("AUDIO_TAP_TCC_ANSWER", answer, 1);
    const long live = platform::stringLiveCount();
    EXPECT_EQ(reason, audioCapturePermission(AUDIO_TAP_TCC_STUB)) << "pre-flight " << answer;
    EXPECT_EQ(live, platform::stringLiveCount()) << "pre-flight " << answer << ": the service name is released";
    expectedLog += "kTCCServiceAudioCapture null\n";
  }
  EXPECT_EQ(expectedLog, readFile(log)) << "asked once each time, for the audio-capture service";
  unsetenv("AUDIO_TAP_TCC_LOG");
  unsetenv("AUDIO_TAP_TCC_ANSWER");
  unlink(log.c_str());
}

TEST(AudioCapturePermission, NotAskedWhenItCannotAsk) {
  const std::string notALibrary = ::testing::TempDir() + "not_a_library_" + std::to_string(getpid());
  std::ofstream(notALibrary) << "text";
  const std::pair<std::string, std::string> cases[] = {
      {"framework missing", "/nonexistent/TCC.framework/Versions/A/TCC"},
      {"framework without the pre-flight", AUDIO_TAP_TCC_WITHOUT_PREFLIGHT},
      {"file that is not a library", notALibrary},
  };
  for (const auto& [name, path] : cases) EXPECT_EQ("not-asked", audioCapturePermission(path.c_str())) << name;
  unlink(notALibrary.c_str());
}

TEST(AudioCapturePermission, TheRealPathOnThisMachine) {
  if (access(kTccFrameworkPath, F_OK) == 0) GTEST_SKIP() << "this machine has the framework";
  EXPECT_EQ("not-asked", audioCapturePermission());
}

TEST(CheckResult, VersionsAndReasons) {
  struct Case {
    platform::OsVersion version;
    std::string permission;
    bool asked;
    platform::JsonObject expected;
  };
  const Case cases[] = {
      {{13, 0, 0}, "granted", false, {{"ok", false}, {"reason", "unsupported"}}},
      {{14, 1, 9}, "granted", false, {{"ok", false}, {"reason", "unsupported"}}},
      {{14, 2, 0}, "granted", true, {{"ok", true}, {"reason", "granted"}}},
      {{14, 2, 0}, "denied", true, {{"ok", false}, {"reason", "denied"}}},
      {{15, 0, 0}, "not-asked", true, {{"ok", false}, {"reason", "not-asked"}}},
  };
  for (const Case& c : cases) {
    bool asked = false;
    platform::JsonObject got = checkResult(c.version, [&] {
      asked = true;
      return c.permission;
    });
    std::string where = std::to_string(c.version.major) + "." + std::to_string(c.version.minor) + "." +
                        std::to_string(c.version.patch) + " " + c.permission;
    EXPECT_EQ(c.expected, got) << where;
    EXPECT_EQ(c.asked, asked) << where;
  }
}

TEST(VersionAtLeast, ComparesMajorMinorPatch) {
  struct Case {
    platform::OsVersion running, needed;
    bool expected;
  };
  const Case cases[] = {
      {{14, 2, 0}, {14, 2, 0}, true}, {{14, 1, 9}, {14, 2, 0}, false}, {{14, 2, 1}, {14, 2, 0}, true},
      {{15, 0, 0}, {14, 4, 0}, true}, {{13, 9, 9}, {14, 2, 0}, false}, {{14, 4, 0}, {14, 4, 1}, false},
      {{0, 0, 0}, {14, 2, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, platform::versionAtLeast(c.running, c.needed))
        << c.running.major << "." << c.running.minor << "." << c.running.patch;
  }
}

}  // namespace
}  // namespace orlent

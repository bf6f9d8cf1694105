// The command word, the version gates and the simulated platform's own
// errors, through the real program.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/child_process.h"

namespace orlent::testing {
namespace {

const std::string kProgram = AUDIO_TAP_PROGRAM;
const std::string kUsage = "usage: orlent-audio-tap record|check|watch\n";

struct ProgramCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string os;  // "" runs without a scenario
  std::string out;
  std::string err;
  Ending ending;
};

ProgramResult run(const ProgramCase& c, const ScratchDirectory& scratch) {
  ProgramOptions options;
  options.arguments = c.arguments;
  if (!c.os.empty()) {
    // A tap at 48 kHz, so that record can run when the version lets it.
    scratch.write("scenario.json", R"({"os":")" + c.os + R"(","tap":{"rate":48000}})");
    options.environment.push_back({"ORLENT_AUDIO_TAP_SCENARIO", scratch.file("scenario.json")});
  }
  return runProgram(kProgram, options);
}

void expectCase(const ProgramCase& c) {
  ScratchDirectory scratch;
  ProgramResult result = run(c, scratch);
  EXPECT_EQ(c.out, result.out) << c.name;
  EXPECT_EQ(c.err, result.err) << c.name;
  EXPECT_EQ(c.ending, result.ending) << c.name << ": " << describe(result.ending);
}

TEST(ProgramCommand, UsageErrors) {
  const ProgramCase cases[] = {
      {"no argument", {}, "15.0", "", kUsage, exitedWith(64)},
      {"no argument, no scenario", {}, "", "", kUsage, exitedWith(64)},
      {"empty word", {""}, "15.0", "", kUsage, exitedWith(64)},
      {"capital R", {"Record"}, "15.0", "", kUsage, exitedWith(64)},
      {"upper case", {"CHECK"}, "15.0", "", kUsage, exitedWith(64)},
      {"word with more after it", {"checks"}, "15.0", "", kUsage, exitedWith(64)},
      {"option first", {"--exclude-pid", "1", "record"}, "15.0", "", kUsage, exitedWith(64)},
      {"help", {"--help"}, "15.0", "", kUsage, exitedWith(64)},
  };
  for (const ProgramCase& c : cases) expectCase(c);
}

TEST(ProgramCommand, VersionGates) {
  const std::string tooOldToRecord = "unsupported: system audio recording needs macOS 14.2 or later\n";
  const std::string tooOldToWatch = "unsupported: watching microphone use needs macOS 14.4 or later\n";
  const ProgramCase cases[] = {
      {"record on 14.1.9", {"record"}, "14.1.9", "", tooOldToRecord, exitedWith(3)},
      {"record on 13.0", {"record", "--exclude-pid", "5"}, "13.0", "", tooOldToRecord, exitedWith(3)},
      // Without a scenario the system has no tap to record from.
      {"record without a scenario", {"record"}, "", "", "The system audio tap has no format\n", exitedWith(1)},
      {"watch on 14.3.9", {"watch"}, "14.3.9", "", tooOldToWatch, exitedWith(3)},
      {"watch on 14.2", {"watch"}, "14.2", "", tooOldToWatch, exitedWith(3)},
      // At the version it needs, record runs: standard input is the null
      // device, so it stops at once with status 0.
      {"record on 14.2.0 runs", {"record"}, "14.2.0", "", "", exitedWith(0)},
  };
  for (const ProgramCase& c : cases) expectCase(c);
}

TEST(ProgramCommand, BrokenScenarios) {
  struct Case {
    std::string name;
    std::string scenario;  // "" leaves the file missing
    std::string message;   // after "orlent-audio-tap: scenario <path>: "
  };
  const Case cases[] = {
      {"missing file", "", "cannot read it: No such file or directory"},
      {"not an object", "[1]", "a scenario is a JSON object"},
      {"bad version", R"({"os":"fourteen"})", "\"os\": not a version: fourteen"},
      {"unknown failure", R"({"failures":["explode"]})", "\"failures\": unknown failure explode"},
  };
  for (const Case& c : cases) {
    ScratchDirectory scratch;
    if (!c.scenario.empty()) scratch.write("scenario.json", c.scenario);
    ProgramOptions options;
    options.arguments = {"check"};
    options.environment.push_back({"ORLENT_AUDIO_TAP_SCENARIO", scratch.file("scenario.json")});
    ProgramResult result = runProgram(kProgram, options);
    EXPECT_EQ("", result.out) << c.name;
    EXPECT_EQ("orlent-audio-tap: scenario " + scratch.file("scenario.json") + ": " + c.message + "\n", result.err)
        << c.name;
    EXPECT_EQ(exitedWith(1), result.ending) << c.name << ": " << describe(result.ending);
  }
}

}  // namespace
}  // namespace orlent::testing

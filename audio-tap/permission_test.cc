#include "permission.h"

#include <string>

#include <gtest/gtest.h>

namespace orlent {
namespace {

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

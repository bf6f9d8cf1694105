/*
 * Pins down the exact bytes that printJSON and fail put out. printJSON runs with descriptor 1
 * captured, while fail runs in a death-test child, since it ends the process that calls it.
 */
#include "console.h"

#include <string>

#include <gtest/gtest.h>

#include "testing/capture_fd.h"

namespace orlent {
namespace {

using platform::JsonObject;
using testing::captureFd;

TEST(PrintJSON, OneSortedCompactLine) {
  struct Case {
    std::string name;
    JsonObject object;
    std::string expected;
  };
  // The first rows give their members unsorted, so that the output shows the sorting. Order is by
  // byte value: "B" (0x42) comes before "a" (0x61).
  const Case cases[] = {
      {"check line", {{"reason", "granted"}, {"ok", true}}, "{\"ok\":true,\"reason\":\"granted\"}\n"},
      {"watch line", {{"input", false}, {"app", "com.example.a"}}, "{\"app\":\"com.example.a\",\"input\":false}\n"},
      {"keys by byte order", {{"b", "2"}, {"B", "1"}, {"a", "3"}}, "{\"B\":\"1\",\"a\":\"3\",\"b\":\"2\"}\n"},
      {"quotes, backslashes and controls escaped", {{"app", "a\"b\\c\n"}},
       "{\"app\":\"a\\\"b\\\\c\\n\"}\n"},
      {"UTF-8 passed through", {{"app", "caf\xC3\xA9"}}, "{\"app\":\"caf\xC3\xA9\"}\n"},
      {"empty object", {}, "{}\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, captureFd(1, [&] { printJSON(c.object); })) << c.name;
  }
}

// A lone 0xFF byte is not valid UTF-8, so serialisation fails, and the valid member beside it must
// not appear either.
TEST(PrintJSON, WritesNothingWhenItCannotSerialise) {
  const JsonObject broken = {{"app", std::string("bad \xFF byte")}, {"input", true}};
  EXPECT_EQ("", captureFd(1, [&] { printJSON(broken); }));
}

TEST(Fail, MessageLineAndStatus) {
  EXPECT_EXIT(fail("usage: orlent-audio-tap record|check|watch", 64), ::testing::ExitedWithCode(64),
              "^usage: orlent-audio-tap record\\|check\\|watch\n$");
  EXPECT_EXIT(fail("The system audio tap has no format"), ::testing::ExitedWithCode(1),
              "^The system audio tap has no format\n$");
  // An empty message still yields its line feed.
  EXPECT_EXIT(fail("", 2), ::testing::ExitedWithCode(2), "^\n$");
}

}  // namespace
}  // namespace orlent

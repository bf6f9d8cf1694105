/*
 * Checks parsePid by tables of accepted and refused texts, and excludedPids by whole argument
 * lists.
 */
#include "excluded_pids.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orlent {
namespace {

TEST(ParsePid, Numbers) {
  // INT32_MIN is written as a subtraction because 2147483648 does not fit an int. The long run of
  // zeros shows that the value is limited, not the length.
  const std::pair<std::string, int32_t> cases[] = {
      {"0", 0}, {"42", 42}, {"-5", -5}, {"+7", 7}, {"007", 7}, {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1}, {"00000000000000000000012", 12},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(std::optional<int32_t>(value), parsePid(text)) << text;
}

TEST(ParsePid, NotNumbers) {
  // The two ten-digit numbers lie just outside the range on either side. The last text is the
  // UTF-8 form of U+0661, a digit but not an ASCII one.
  const std::string cases[] = {"", "+", "-", "abc", "12x", "x12", " 12", "12 ", "+-1", "--1", "1.0",
                               "2147483648", "-2147483649", "99999999999999999999", "\xD9\xA1"};
  for (const std::string& text : cases) EXPECT_EQ(std::nullopt, parsePid(text)) << "'" << text << "'";
}

TEST(ExcludedPids, FirstOptionOnly) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<int32_t> expected;
  };
  // An unreadable value after the first option ends the search: "x" followed by a second option
  // with 20 gives no PID.
  const Case cases[] = {
      {{"tap", "record"}, {}},
      {{"tap", "record", "--exclude-pid", "10"}, {10}},
      {{"tap", "record", "--exclude-pid"}, {}},
      {{"tap", "record", "--exclude-pid", "abc"}, {}},
      {{"tap", "record", "--exclude-pid", "10", "--exclude-pid", "20"}, {10}},
      {{"tap", "record", "--exclude-pid", "x", "--exclude-pid", "20"}, {}},
      {{"tap", "record", "other", "--exclude-pid", "-5", "more"}, {-5}},
      {{"--exclude-pid", "3", "record"}, {3}},
      {{"tap", "record", "--exclude-pid=10"}, {}},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.arguments) joined += a + " ";
    EXPECT_EQ(c.expected, excludedPids(c.arguments)) << joined;
  }
}

}  // namespace
}  // namespace orlent

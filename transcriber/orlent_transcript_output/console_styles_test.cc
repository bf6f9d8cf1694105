#include "console_styles.h"

#include <gtest/gtest.h>

namespace {

struct color_case {
  int red, green, blue;
  const char* expected;
};

const color_case kColorCases[] = {
    // The seven token colours.
    {220, 5, 12, "\033[38;5;160m"},
    {232, 96, 28, "\033[38;5;166m"},
    {241, 147, 45, "\033[38;5;208m"},
    {246, 193, 65, "\033[38;5;215m"},
    {247, 240, 86, "\033[38;5;227m"},
    {144, 201, 135, "\033[38;5;114m"},
    {78, 178, 101, "\033[38;5;71m"},
    // Cube and grey ends.
    {0, 0, 0, "\033[38;5;16m"},
    {255, 255, 255, "\033[38;5;231m"},
    {10, 10, 10, "\033[38;5;232m"},     // nearer the first grey than black
    {128, 128, 128, "\033[38;5;244m"},  // grey ramp
    {240, 240, 240, "\033[38;5;255m"},  // grey above 238 takes the last grey
    {250, 250, 250, "\033[38;5;231m"},  // ... unless white is nearer
};

TEST(SetXterm256Foreground, Table) {
  for (const color_case& c : kColorCases) {
    EXPECT_EQ(set_xterm256_foreground(c.red, c.green, c.blue), c.expected)
        << c.red << "," << c.green << "," << c.blue;
  }
}

TEST(ConsoleStyles, Tables) {
  const std::vector<std::string> colors = {"\033[38;5;160m", "\033[38;5;166m", "\033[38;5;208m", "\033[38;5;215m",
                                           "\033[38;5;227m", "\033[38;5;114m", "\033[38;5;71m"};
  EXPECT_EQ(token_colors, colors);
  const std::vector<std::string> styles = {"\033[7m", "\033[4m", "\033[2m"};
  EXPECT_EQ(confidence_styles, styles);
  EXPECT_STREQ(kStyleReset, "\033[0m");
}

}  // namespace

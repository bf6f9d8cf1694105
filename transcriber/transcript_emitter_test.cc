/*
 * Table tests for the text helpers that need no recognition results.
 */
#include "transcript_emitter.h"

#include <gtest/gtest.h>

namespace {

struct text_case {
  const char* input;
  const char* expected;
};

// The row with a comma, line break, tab and apostrophe must come back unchanged, since only double
// quotes are doubled.
TEST(CsvEscape, Table) {
  const text_case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\"", "\"\""},
      {" He said \"hi\" and \"bye\".", " He said \"\"hi\"\" and \"\"bye\"\"."},
      {"a,b\nc\td'e", "a,b\nc\td'e"},  // only quotes change
  };
  for (const text_case& c : cases) EXPECT_EQ(csv_escape(c.input), c.expected) << c.input;
}

TEST(SkipLeadingBlanks, Table) {
  const text_case cases[] = {
      {"", ""},          {" Hello", "Hello"}, {"\t \tHello ", "Hello "},
      {"Hello", "Hello"}, {"  ", ""},         {"\nHello", "\nHello"},  // only spaces and tabs
  };
  // STREQ compares characters; EXPECT_EQ on two char pointers would compare addresses.
  for (const text_case& c : cases) EXPECT_STREQ(skip_leading_blanks(c.input), c.expected) << c.input;
}

// 599999 and 600000 straddle the step from two to three minute digits.
TEST(LrcTime, Table) {
  const struct {
    int64_t t;
    const char* expected;
  } cases[] = {
      {0, "00:00.00"},     {150, "00:01.50"},       {6123, "01:01.23"},
      {5999, "00:59.99"},  {372500, "62:05.00"},    // minutes are not carried into hours
      {599999, "99:59.99"}, {600000, "100:00.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(lrc_time(c.t), c.expected) << c.t;
}

}  // namespace

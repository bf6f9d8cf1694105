#include "transcript_text.h"

#include <gtest/gtest.h>

namespace {

struct text_case {
  const char* input;
  const char* expected;
};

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
  for (const text_case& c : cases) EXPECT_STREQ(skip_leading_blanks(c.input), c.expected) << c.input;
}

}  // namespace

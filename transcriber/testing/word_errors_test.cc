/*
 * Checks the splitting into words by itself first, then the error counts built on it. Both tests
 * walk a table and use EXPECT, so one failing row does not hide the others.
 */
#include "testing/word_errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(NormalisedWords, LowerCaseWordsWithApostrophes) {
  const struct {
    const char* text;
    // Comparing whole vectors also catches empty words left by runs of separators.
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {" budget", {"budget"}},
      {"Good morning, everyone. Let's start!", {"good", "morning", "everyone", "let's", "start"}},
      {"we have 3 open items", {"we", "have", "3", "open", "items"}},
      {"tab\tand\nnewline", {"tab", "and", "newline"}},
      {"caf\xc3\xa9 review", {"caf", "review"}},  // bytes outside a-z separate words
      {"let\xe2\x80\x99s", {"let", "s"}},          // as the scorer: only ' joins
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalised_words(c.text), c.words) << "text: \"" << c.text << "\"";
  }
}

// Positional comparison would count three errors in the "send the report" row; deleting "the" and
// inserting it later costs two. "would would would" against "wood" is one substitution and two
// deletions, so 3.
TEST(WordErrors, CountsTheFewestEdits) {
  const struct {
    const char* reference;
    const char* hypothesis;
    int errors;
    // Counts reference words only, so insertions leave it unchanged: the "whole team" row still
    // expects 4.
    int words;
  } cases[] = {
      {"the team is ready", "the team is ready", 0, 4},
      {"The team is ready.", " the team is ready", 0, 4},
      {"the team is ready", "the team was ready", 1, 4},         // substitution
      {"the team is ready", "the team ready", 1, 4},             // deletion
      {"the team is ready", "the whole team is ready", 1, 4},    // insertion
      {"the team is ready", "", 4, 4},                           // nothing heard
      {"", "yes no", 2, 0},                                      // only insertions
      {"", "", 0, 0},
      {"yes no", "no yes", 2, 2},                                // order counts
      {"send the report by friday", "send report by the friday", 2, 5},
      {"let's review", "lets review", 1, 2},
      {"a a a", "a", 2, 3},
      {"would would would", "wood", 3, 3},
  };
  for (const auto& c : cases) {
    const word_error_count count = word_errors(c.reference, c.hypothesis);
    EXPECT_EQ(count.errors, c.errors) << "\"" << c.reference << "\" heard as \"" << c.hypothesis << "\"";
    EXPECT_EQ(count.reference_words, c.words) << "\"" << c.reference << "\"";
  }
}

}  // namespace

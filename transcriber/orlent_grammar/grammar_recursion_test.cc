#include "grammar_recursion.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct recursion_case {
  const char* grammar;
  const char* start;
  const char* rule;  // nullptr: none
};

TEST(GrammarRecursion, FindsRulesThatCallThemselvesBeforeReadingACharacter) {
  const recursion_case cases[] = {
      // Left-recursive, directly, through other rules, after nullable items.
      {"root ::= root", "root", "root"},
      {"a ::= a \"x\" | \"y\"", "a", "a"},
      {"root ::= b\nb ::= c \"x\"\nc ::= root", "root", "root"},
      {"root ::= \"x\"**", "root", "root"},
      {"root ::= (\"x\"*)*", "root", "root"},
      {"root ::= e root\ne ::= \"\"", "root", "root"},
      {"root ::= e? root \"x\"\ne ::= \"y\"", "root", "root"},
      {"root ::= \"x\" b\nb ::= b \"y\" | \"z\"", "root", "b"},  // reached after a character
      // Fine: recursion after a character, repetition of items that read one.
      {"root ::= \"x\" root | \"y\"", "root", nullptr},
      {"root ::= (\"x\" | \"y\")* \"z\"", "root", nullptr},
      {"root ::= \"(\" root \")\" | \"\"", "root", nullptr},
      {"root ::= b b\nb ::= [a-z]+", "root", nullptr},
      {"root ::= \"x\"\nunused ::= unused", "root", nullptr},  // not reachable from the start
  };
  for (const recursion_case& c : cases) {
    const grammar_parser::parse_state state = grammar_parser::parse(c.grammar);
    ASSERT_FALSE(state.rules.empty()) << c.grammar;
    std::string name;
    const bool found = grammar_parser::find_left_recursion(state, state.symbols.at(c.start), &name);
    EXPECT_EQ(found, c.rule != nullptr) << c.grammar;
    if (found && c.rule != nullptr) {
      EXPECT_EQ(name, c.rule) << c.grammar;
    }
  }
}

TEST(GrammarRecursion, StartOutsideTheRulesFindsNothing) {
  const grammar_parser::parse_state state = grammar_parser::parse("root ::= root");
  std::string name;
  EXPECT_FALSE(grammar_parser::find_left_recursion(state, 7, &name));
  EXPECT_FALSE(grammar_parser::find_left_recursion(grammar_parser::parse_state{}, 0, &name));
}

}  // namespace

// Left recursion in a parsed grammar.
//
// The recognition library expands the rules at the front of each candidate
// stack recursively, before it reads a character. A rule that can reach
// itself that way (directly, through other rules, or after items that can
// match nothing, as in `a ::= a "x"`, `a ::= b` with `b ::= a`, or
// `root ::= ("x"*)*`) recurses until the stack overflows. Such a grammar must
// not be handed to the library.
//
// Pure; any thread.

#pragma once

#include <cstdint>
#include <string>

#include "grammar_parser.h"

namespace grammar_parser {

// Looks for left recursion among the rules reachable from rule `start` of a
// successful parse. Returns true and sets `*rule_name` to a rule on such a
// cycle (a generated rule of a group or repetition is named by the written
// rule it came from) when there is one; false otherwise.
bool find_left_recursion(const parse_state& state, uint32_t start, std::string* rule_name);

}  // namespace grammar_parser

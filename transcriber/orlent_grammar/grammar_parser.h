// Parser of GBNF decoding grammars for --grammar.
//
// A grammar is a list of rules of the shape `name ::= alternatives`, one per
// line. `parse` turns its text into the recognition library's own grammar
// representation: one list of whisper_grammar_element per rule, indexed by
// rule id, each ending with WHISPER_GRETYPE_END. `print_grammar` writes such
// a result back in grammar form.
//
// Neither function throws. Errors are reported on standard error as one line
// each; a failed parse yields an empty parse_state (no symbols, no rules).
// The functions keep no state between calls and may be called from any
// thread, one call per parse_state at a time.
//
// A successful parse is complete: every rule it references is defined, so
// its c_rules() can be handed to the library as they are. Groups may nest at
// most kMaxGroupDepth deep; deeper nesting is refused as a parse error so the
// recursive reader cannot exhaust the stack.

#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "whisper.h"

namespace grammar_parser {

// Deepest nesting of parenthesised groups that parse accepts.
constexpr int kMaxGroupDepth = 256;

// A parsed grammar, owned by the caller.
struct parse_state {
  // Rule name to rule id: the names written in the grammar and the names
  // generated for groups and repetitions (written name + "_" + id). Ids are
  // dense from 0, in order of first appearance.
  std::map<std::string, uint32_t> symbols;

  // Rules indexed by rule id. Alternatives are separated by
  // WHISPER_GRETYPE_ALT; each rule ends with one WHISPER_GRETYPE_END.
  std::vector<std::vector<whisper_grammar_element>> rules;

  // One pointer per rule in id order, to the rule's first element, or null
  // for an empty rule. The pointers stay valid while this parse_state lives
  // unchanged.
  std::vector<const whisper_grammar_element*> c_rules() const;
};

// Parses the zero-terminated grammar text `src` (not null; the first zero
// byte ends the text). A text of only blanks and comments gives an empty
// result silently. On an error writes
// "parse: error parsing grammar: <message>\n" to standard error and returns
// an empty parse_state.
parse_state parse(const char* src);

// Writes the rules of `state` in grammar form to `file`, one line per rule in
// id order. An inconsistent rule stops the printing with
// "\nprint_grammar: error printing grammar: <message>\n" on standard error;
// what was already written stays.
void print_grammar(FILE* file, const parse_state& state);

}  // namespace grammar_parser

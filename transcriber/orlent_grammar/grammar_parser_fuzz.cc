// libFuzzer harness: grammar_parser::parse on arbitrary bytes, then
// print_grammar on the result, and the left-recursion check.
//
// Build with -DORLENT_FUZZ=ON and clang, then for example:
//   grammar_parser_fuzz -close_fd_mask=2 -max_total_time=600 CORPUS transcriber/fuzz/grammar
// (-close_fd_mask=2 mutes the parser's error lines; crash reports still show.)
//
// Besides the sanitizers' checks, the harness checks what the library relies
// on: a successful parse has a defined, END-terminated rule for every symbol
// and every reference, and range or alternative characters always follow a
// character element.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "grammar_parser.h"
#include "grammar_recursion.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "grammar_parser_fuzz: invariant broken: %s\n", what);
    std::abort();
  }
}

bool is_char_element(const whisper_grammar_element& element) {
  return element.type == WHISPER_GRETYPE_CHAR || element.type == WHISPER_GRETYPE_CHAR_NOT ||
         element.type == WHISPER_GRETYPE_CHAR_ALT || element.type == WHISPER_GRETYPE_CHAR_RNG_UPPER;
}

void check(const grammar_parser::parse_state& state) {
  require(state.rules.size() == state.symbols.size(), "one rule per symbol");
  for (const auto& [name, id] : state.symbols) {
    require(id < state.rules.size(), "symbol id within the rules");
  }
  const auto c_rules = state.c_rules();
  require(c_rules.size() == state.rules.size(), "one pointer per rule");
  for (size_t id = 0; id < state.rules.size(); id++) {
    const auto& rule = state.rules[id];
    require(!rule.empty() && rule.back().type == WHISPER_GRETYPE_END, "rule ends with END");
    require(c_rules[id] == rule.data(), "pointer to the rule's first element");
    for (size_t i = 0; i < rule.size(); i++) {
      const whisper_grammar_element& element = rule[i];
      if (element.type == WHISPER_GRETYPE_END) require(i + 1 == rule.size(), "END only at the end");
      if (element.type == WHISPER_GRETYPE_RULE_REF) {
        require(element.value < state.rules.size(), "reference to an existing rule");
      }
      if (element.type == WHISPER_GRETYPE_CHAR_RNG_UPPER || element.type == WHISPER_GRETYPE_CHAR_ALT) {
        require(i > 0 && is_char_element(rule[i - 1]), "range or alternative after a character");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that any read past the terminating zero is caught.
  std::unique_ptr<char[]> text(new char[size + 1]);
  std::memcpy(text.get(), data, size);
  text[size] = '\0';

  const grammar_parser::parse_state state = grammar_parser::parse(text.get());
  check(state);

  // The check the driver makes before a grammar is applied, from each rule.
  for (uint32_t start = 0; start < state.rules.size() && start < 8; start++) {
    std::string name;
    if (grammar_parser::find_left_recursion(state, start, &name)) require(state.symbols.count(name) == 1, "a named rule");
  }

  static FILE* sink = std::fopen("/dev/null", "w");
  if (sink != nullptr) grammar_parser::print_grammar(sink, state);
  return 0;
}

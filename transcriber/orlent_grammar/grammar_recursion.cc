#include "grammar_recursion.h"

#include <vector>

namespace grammar_parser {

namespace {

using rule = std::vector<whisper_grammar_element>;

bool is_end_of_alternative(const whisper_grammar_element& e) {
  return e.type == WHISPER_GRETYPE_END || e.type == WHISPER_GRETYPE_ALT;
}

// Calls `visit(element)` for each element of each alternative of `r`.
// Alternatives are separated by ALT; the rule ends at END.
template <typename Visit>
void for_each_alternative(const rule& r, Visit visit) {
  size_t i = 0;
  while (i < r.size()) {
    size_t end = i;
    while (end < r.size() && !is_end_of_alternative(r[end])) end++;
    visit(i, end);
    if (end >= r.size() || r[end].type == WHISPER_GRETYPE_END) return;
    i = end + 1;
  }
}

// Which rules can match the empty text: the least fixed point.
std::vector<bool> nullable_rules(const parse_state& state) {
  std::vector<bool> nullable(state.rules.size(), false);
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t id = 0; id < state.rules.size(); id++) {
      if (nullable[id]) continue;
      const rule& r = state.rules[id];
      for_each_alternative(r, [&](size_t from, size_t to) {
        bool empty = true;
        for (size_t k = from; k < to && empty; k++) {
          empty = r[k].type == WHISPER_GRETYPE_RULE_REF && r[k].value < nullable.size() && nullable[r[k].value];
        }
        if (empty && !nullable[id]) {
          nullable[id] = true;
          changed = true;
        }
      });
    }
  }
  return nullable;
}

// The rules each rule can expand before reading a character: the references
// of each alternative up to and including its first item that cannot match
// nothing.
std::vector<std::vector<uint32_t>> leading_references(const parse_state& state, const std::vector<bool>& nullable) {
  std::vector<std::vector<uint32_t>> leading(state.rules.size());
  for (size_t id = 0; id < state.rules.size(); id++) {
    const rule& r = state.rules[id];
    for_each_alternative(r, [&](size_t from, size_t to) {
      for (size_t k = from; k < to; k++) {
        if (r[k].type != WHISPER_GRETYPE_RULE_REF) break;  // a character item reads a character
        if (r[k].value >= state.rules.size()) break;
        leading[id].push_back(r[k].value);
        if (!nullable[r[k].value]) break;
      }
    });
  }
  return leading;
}

// The name to show for rule `id`: the written rule a generated one came from.
std::string written_name(const parse_state& state, uint32_t id) {
  for (const auto& [name, symbol_id] : state.symbols) {
    if (symbol_id != id) continue;
    const std::string suffix = "_" + std::to_string(id);
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      const std::string base = name.substr(0, name.size() - suffix.size());
      const auto written = state.symbols.find(base);
      if (written != state.symbols.end() && written->second < id) return written_name(state, written->second);
    }
    return name;
  }
  return std::to_string(id);
}

}  // namespace

bool find_left_recursion(const parse_state& state, uint32_t start, std::string* rule_name) {
  if (start >= state.rules.size()) return false;
  const std::vector<bool> nullable = nullable_rules(state);
  const std::vector<std::vector<uint32_t>> leading = leading_references(state, nullable);

  // The rules reachable from `start` through any reference.
  std::vector<bool> reachable(state.rules.size(), false);
  std::vector<uint32_t> todo = {start};
  reachable[start] = true;
  while (!todo.empty()) {
    const uint32_t id = todo.back();
    todo.pop_back();
    for (const whisper_grammar_element& e : state.rules[id]) {
      if (e.type == WHISPER_GRETYPE_RULE_REF && e.value < state.rules.size() && !reachable[e.value]) {
        reachable[e.value] = true;
        todo.push_back(e.value);
      }
    }
  }

  // A cycle in the leading-reference graph among those rules, by an
  // iterative depth-first search (0 unvisited, 1 on the path, 2 done).
  std::vector<int> mark(state.rules.size(), 0);
  for (uint32_t root = 0; root < state.rules.size(); root++) {
    if (!reachable[root] || mark[root] != 0) continue;
    std::vector<std::pair<uint32_t, size_t>> path = {{root, 0}};
    mark[root] = 1;
    while (!path.empty()) {
      auto& [id, next] = path.back();
      if (next == leading[id].size()) {
        mark[id] = 2;
        path.pop_back();
        continue;
      }
      const uint32_t to = leading[id][next++];
      if (mark[to] == 1) {
        *rule_name = written_name(state, to);
        return true;
      }
      if (mark[to] == 0) {
        mark[to] = 1;
        path.push_back({to, 0});
      }
    }
  }
  return false;
}

}  // namespace grammar_parser

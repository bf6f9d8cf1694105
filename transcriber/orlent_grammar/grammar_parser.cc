#include "grammar_parser.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace grammar_parser {

namespace {

// The reading steps throw this; only parse() catches it.
std::runtime_error error_at(const char* message, const char* pos) {
  return std::runtime_error(std::string(message) + pos);
}

// Every reading step takes the current position in the zero-terminated text
// and returns the position after what it consumed. None of them reads past
// the terminating zero: each looks at a byte only after the bytes before it
// were found to be non-zero.

bool is_word_char(char c) {
  return ('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z') || ('0' <= c && c <= '9') || c == '-';
}

bool is_char_element(const whisper_grammar_element& element) {
  switch (element.type) {
    case WHISPER_GRETYPE_CHAR:
    case WHISPER_GRETYPE_CHAR_NOT:
    case WHISPER_GRETYPE_CHAR_ALT:
    case WHISPER_GRETYPE_CHAR_RNG_UPPER:
      return true;
    default:
      return false;
  }
}

// Skips spaces, tabs and comments ("#" up to the next line end), and line
// ends too when `newline_ok`.
const char* parse_space(const char* src, bool newline_ok) {
  const char* pos = src;
  while (*pos == ' ' || *pos == '\t' || *pos == '#' ||
         (newline_ok && (*pos == '\r' || *pos == '\n'))) {
    if (*pos == '#') {
      while (*pos && *pos != '\r' && *pos != '\n') pos++;
    } else {
      pos++;
    }
  }
  return pos;
}

const char* parse_name(const char* src) {
  const char* pos = src;
  while (is_word_char(*pos)) pos++;
  if (pos == src) throw error_at("expecting name at ", src);
  return pos;
}

uint32_t get_symbol_id(parse_state& state, const char* src, size_t len) {
  const uint32_t next_id = static_cast<uint32_t>(state.symbols.size());
  const auto result = state.symbols.emplace(std::string(src, len), next_id);
  return result.first->second;
}

// Written names cannot contain "_", so "<rule name>_<id>" never collides
// with one, nor with another generated name (the id is new).
uint32_t generate_symbol_id(parse_state& state, const std::string& base_name) {
  const uint32_t next_id = static_cast<uint32_t>(state.symbols.size());
  state.symbols[base_name + '_' + std::to_string(next_id)] = next_id;
  return next_id;
}

void add_rule(parse_state& state, uint32_t rule_id, std::vector<whisper_grammar_element> rule) {
  if (state.rules.size() <= rule_id) state.rules.resize(rule_id + 1);
  state.rules[rule_id] = std::move(rule);
}

// Lead bytes 0x00-0xBF start one-byte sequences (so a stray continuation
// byte keeps its low 7 bits), 0xC0-0xDF two, 0xE0-0xEF three, 0xF0-0xFF four.
// Following bytes are taken as they come; the sequence stops early at the
// end of the text.
std::pair<uint32_t, const char*> decode_utf8(const char* src) {
  static const int lookup[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 4};
  const uint8_t first_byte = static_cast<uint8_t>(*src);
  const int len = lookup[first_byte >> 4];
  uint32_t value = first_byte & ((1u << (8 - len)) - 1);
  const char* pos = src + 1;
  for (int i = 1; i < len && *pos; i++, pos++) {
    value = (value << 6) + (static_cast<uint8_t>(*pos) & 0x3F);
  }
  return {value, pos};
}

// Reads exactly `size` hex digits, most significant first.
std::pair<uint32_t, const char*> parse_hex(const char* src, int size) {
  const char* pos = src;
  uint32_t value = 0;
  for (int i = 0; i < size && *pos; i++, pos++) {
    const char c = *pos;
    uint32_t digit;
    if ('0' <= c && c <= '9') {
      digit = c - '0';
    } else if ('a' <= c && c <= 'f') {
      digit = c - 'a' + 10;
    } else if ('A' <= c && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    value = value * 16 + digit;
  }
  if (pos != src + size) {
    throw std::runtime_error("expecting " + std::to_string(size) + " hex chars at " + src);
  }
  return {value, pos};
}

// One character of a literal or class: an escape or a UTF-8 sequence.
std::pair<uint32_t, const char*> parse_char(const char* src) {
  if (*src == '\\') {
    switch (src[1]) {
      case 'x': return parse_hex(src + 2, 2);
      case 'u': return parse_hex(src + 2, 4);
      case 'U': return parse_hex(src + 2, 8);
      case 't': return {'\t', src + 2};
      case 'r': return {'\r', src + 2};
      case 'n': return {'\n', src + 2};
      case '\\':
      case '"':
      case '[':
      case ']':
        return {static_cast<uint8_t>(src[1]), src + 2};
      case '\0':
        // The text ends right after the backslash: a character is missing,
        // not a wrong one.
        throw std::runtime_error("unexpected end of input");
      default:
        throw error_at("unknown escape at ", src);
    }
  }
  if (*src) return decode_utf8(src);
  throw std::runtime_error("unexpected end of input");
}

const char* parse_alternates(parse_state& state, const char* src, const std::string& rule_name,
                             uint32_t rule_id, int depth);

// Reads items into `out` until a byte that starts none of them. `depth` is
// the number of enclosing groups; inside a group line ends are blank.
const char* parse_sequence(parse_state& state, const char* src, const std::string& rule_name,
                           std::vector<whisper_grammar_element>& out, int depth) {
  const bool is_nested = depth > 0;
  size_t last_sym_start = out.size();
  const char* pos = src;
  while (*pos) {
    if (*pos == '"') {
      pos++;
      last_sym_start = out.size();
      while (*pos != '"') {
        const auto [c, next] = parse_char(pos);
        pos = next;
        out.push_back({WHISPER_GRETYPE_CHAR, c});
      }
      pos = parse_space(pos + 1, is_nested);
    } else if (*pos == '[') {
      pos++;
      whisper_gretype start_type = WHISPER_GRETYPE_CHAR;
      if (*pos == '^') {
        pos++;
        start_type = WHISPER_GRETYPE_CHAR_NOT;
      }
      last_sym_start = out.size();
      while (*pos != ']') {
        const auto [c, next] = parse_char(pos);
        pos = next;
        const whisper_gretype type = last_sym_start < out.size() ? WHISPER_GRETYPE_CHAR_ALT : start_type;
        out.push_back({type, c});
        if (pos[0] == '-' && pos[1] != ']') {
          const auto [upper, after] = parse_char(pos + 1);
          pos = after;
          out.push_back({WHISPER_GRETYPE_CHAR_RNG_UPPER, upper});
        }
      }
      pos = parse_space(pos + 1, is_nested);
    } else if (is_word_char(*pos)) {
      const char* name_end = parse_name(pos);
      const uint32_t ref_id = get_symbol_id(state, pos, name_end - pos);
      pos = parse_space(name_end, is_nested);
      last_sym_start = out.size();
      out.push_back({WHISPER_GRETYPE_RULE_REF, ref_id});
    } else if (*pos == '(') {
      if (depth >= kMaxGroupDepth) throw error_at("groups nested too deeply at ", pos);
      pos = parse_space(pos + 1, true);
      const uint32_t sub_rule_id = generate_symbol_id(state, rule_name);
      pos = parse_alternates(state, pos, rule_name, sub_rule_id, depth + 1);
      last_sym_start = out.size();
      out.push_back({WHISPER_GRETYPE_RULE_REF, sub_rule_id});
      if (*pos != ')') throw error_at("expecting ')' at ", pos);
      pos = parse_space(pos + 1, is_nested);
    } else if (*pos == '*' || *pos == '+' || *pos == '?') {
      // An empty last item (nothing yet, "" or []) is refused too: "*" or
      // "+" over nothing would make a rule that refers to itself first.
      if (last_sym_start == out.size()) {
        throw error_at("expecting preceding item to */+/? at ", pos);
      }
      // S* becomes R ::= S R |, S+ becomes R ::= S R | S, S? becomes
      // R ::= S |, and a reference to R takes the place of S.
      const uint32_t sub_rule_id = generate_symbol_id(state, rule_name);
      std::vector<whisper_grammar_element> sub_rule(out.begin() + last_sym_start, out.end());
      if (*pos == '*' || *pos == '+') sub_rule.push_back({WHISPER_GRETYPE_RULE_REF, sub_rule_id});
      sub_rule.push_back({WHISPER_GRETYPE_ALT, 0});
      if (*pos == '+') sub_rule.insert(sub_rule.end(), out.begin() + last_sym_start, out.end());
      sub_rule.push_back({WHISPER_GRETYPE_END, 0});
      add_rule(state, sub_rule_id, std::move(sub_rule));
      out.resize(last_sym_start);
      out.push_back({WHISPER_GRETYPE_RULE_REF, sub_rule_id});
      pos = parse_space(pos + 1, is_nested);
    } else {
      break;
    }
  }
  return pos;
}

const char* parse_alternates(parse_state& state, const char* src, const std::string& rule_name,
                             uint32_t rule_id, int depth) {
  std::vector<whisper_grammar_element> rule;
  const char* pos = parse_sequence(state, src, rule_name, rule, depth);
  while (*pos == '|') {
    rule.push_back({WHISPER_GRETYPE_ALT, 0});
    pos = parse_space(pos + 1, true);
    pos = parse_sequence(state, pos, rule_name, rule, depth);
  }
  rule.push_back({WHISPER_GRETYPE_END, 0});
  add_rule(state, rule_id, std::move(rule));
  return pos;
}

const char* parse_rule(parse_state& state, const char* src) {
  const char* name_end = parse_name(src);
  const char* pos = parse_space(name_end, false);
  const std::string name(src, name_end - src);
  const uint32_t rule_id = get_symbol_id(state, src, name_end - src);

  if (!(pos[0] == ':' && pos[1] == ':' && pos[2] == '=')) throw error_at("expecting ::= at ", pos);
  pos = parse_space(pos + 3, true);

  pos = parse_alternates(state, pos, name, rule_id, 0);

  if (*pos == '\r') {
    pos += pos[1] == '\n' ? 2 : 1;
  } else if (*pos == '\n') {
    pos++;
  } else if (*pos) {
    throw error_at("expecting newline or end at ", pos);
  }
  return parse_space(pos, true);
}

// The library requires every referenced rule to exist. Reports the
// undefined name that appeared first.
void check_all_defined(const parse_state& state) {
  std::vector<const std::string*> names(state.symbols.size());
  for (const auto& [name, id] : state.symbols) names[id] = &name;
  for (size_t id = 0; id < names.size(); id++) {
    if (id >= state.rules.size() || state.rules[id].empty()) {
      throw std::runtime_error("undefined rule identifier '" + *names[id] + "'");
    }
  }
}

void print_grammar_char(FILE* file, uint32_t c) {
  if (0x20 <= c && c <= 0x7f) {
    std::fprintf(file, "%c", static_cast<char>(c));
  } else {
    std::fprintf(file, "<U+%04X>", c);
  }
}

std::runtime_error rule_error(const char* message, size_t rule_id, size_t position) {
  return std::runtime_error(message + std::to_string(rule_id) + "," + std::to_string(position));
}

void print_rule(FILE* file, size_t rule_id, const std::vector<whisper_grammar_element>& rule,
                const std::map<uint32_t, std::string>& names) {
  if (rule.empty() || rule.back().type != WHISPER_GRETYPE_END) {
    throw std::runtime_error("malformed rule, does not end with WHISPER_GRETYPE_END: " +
                             std::to_string(rule_id));
  }
  // An id missing from the symbols (possible only in a hand-built state)
  // prints as an empty name.
  const auto name_of = [&names](size_t id) -> const char* {
    const auto found = names.find(static_cast<uint32_t>(id));
    return found == names.end() ? "" : found->second.c_str();
  };
  std::fprintf(file, "%s ::= ", name_of(rule_id));
  for (size_t i = 0; i + 1 < rule.size(); i++) {
    const whisper_grammar_element& element = rule[i];
    switch (element.type) {
      case WHISPER_GRETYPE_END:
        throw rule_error("unexpected end of rule: ", rule_id, i);
      case WHISPER_GRETYPE_ALT:
        std::fprintf(file, "| ");
        break;
      case WHISPER_GRETYPE_RULE_REF:
        std::fprintf(file, "%s ", name_of(element.value));
        break;
      case WHISPER_GRETYPE_CHAR:
        std::fprintf(file, "[");
        print_grammar_char(file, element.value);
        break;
      case WHISPER_GRETYPE_CHAR_NOT:
        std::fprintf(file, "[^");
        print_grammar_char(file, element.value);
        break;
      case WHISPER_GRETYPE_CHAR_RNG_UPPER:
        if (i == 0 || !is_char_element(rule[i - 1])) {
          throw rule_error("WHISPER_GRETYPE_CHAR_RNG_UPPER without preceding char: ", rule_id, i);
        }
        std::fprintf(file, "-");
        print_grammar_char(file, element.value);
        break;
      case WHISPER_GRETYPE_CHAR_ALT:
        if (i == 0 || !is_char_element(rule[i - 1])) {
          throw rule_error("WHISPER_GRETYPE_CHAR_ALT without preceding char: ", rule_id, i);
        }
        print_grammar_char(file, element.value);
        break;
    }
    if (is_char_element(element)) {
      const whisper_gretype next = rule[i + 1].type;
      if (next != WHISPER_GRETYPE_CHAR_RNG_UPPER && next != WHISPER_GRETYPE_CHAR_ALT) {
        std::fprintf(file, "] ");
      }
    }
  }
  std::fprintf(file, "\n");
}

}  // namespace

std::vector<const whisper_grammar_element*> parse_state::c_rules() const {
  std::vector<const whisper_grammar_element*> ret;
  ret.reserve(rules.size());
  for (const auto& rule : rules) ret.push_back(rule.empty() ? nullptr : rule.data());
  return ret;
}

parse_state parse(const char* src) {
  try {
    parse_state state;
    const char* pos = parse_space(src, true);
    while (*pos) pos = parse_rule(state, pos);
    check_all_defined(state);
    return state;
  } catch (const std::exception& err) {
    std::fprintf(stderr, "%s: error parsing grammar: %s\n", "parse", err.what());
    return parse_state();
  }
}

void print_grammar(FILE* file, const parse_state& state) {
  try {
    std::map<uint32_t, std::string> names;
    for (const auto& [name, id] : state.symbols) names[id] = name;
    for (size_t i = 0; i < state.rules.size(); i++) print_rule(file, i, state.rules[i], names);
  } catch (const std::exception& err) {
    std::fprintf(stderr, "\n%s: error printing grammar: %s\n", "print_grammar", err.what());
  }
}

}  // namespace grammar_parser

#include "grammar_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using grammar_parser::parse_state;

struct Parsed {
  parse_state state;
  std::string err;
};

Parsed parse_capturing(const std::string& text) {
  testing::internal::CaptureStderr();
  Parsed parsed{grammar_parser::parse(text.c_str()), ""};
  parsed.err = testing::internal::GetCapturedStderr();
  return parsed;
}

struct Printed {
  std::string out;
  std::string err;
};

Printed print_capturing(const parse_state& state) {
  FILE* file = std::tmpfile();
  if (file == nullptr) {
    ADD_FAILURE() << "tmpfile failed";
    return {};
  }
  testing::internal::CaptureStderr();
  grammar_parser::print_grammar(file, state);
  Printed printed;
  printed.err = testing::internal::GetCapturedStderr();
  std::fflush(file);
  std::rewind(file);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) printed.out.append(buf, n);
  std::fclose(file);
  return printed;
}

// Elements as (type, value) pairs, which gtest can compare and print.
using Elements = std::vector<std::pair<int, uint32_t>>;

Elements as_pairs(const std::vector<whisper_grammar_element>& rule) {
  Elements pairs;
  for (const auto& element : rule) pairs.emplace_back(element.type, element.value);
  return pairs;
}

std::vector<Elements> as_pairs(const std::vector<std::vector<whisper_grammar_element>>& rules) {
  std::vector<Elements> all;
  for (const auto& rule : rules) all.push_back(as_pairs(rule));
  return all;
}

constexpr whisper_gretype END = WHISPER_GRETYPE_END;
constexpr whisper_gretype ALT = WHISPER_GRETYPE_ALT;
constexpr whisper_gretype REF = WHISPER_GRETYPE_RULE_REF;
constexpr whisper_gretype CHAR = WHISPER_GRETYPE_CHAR;
constexpr whisper_gretype NOT = WHISPER_GRETYPE_CHAR_NOT;
constexpr whisper_gretype UPPER = WHISPER_GRETYPE_CHAR_RNG_UPPER;
constexpr whisper_gretype CALT = WHISPER_GRETYPE_CHAR_ALT;

// ---------------------------------------------------------------------------
// Grammars and their printout.
// ---------------------------------------------------------------------------

struct PrintCase {
  const char* name;
  std::string grammar;
  std::string printed;
};

const PrintCase kPrintCases[] = {
    {"worked example", "root ::= item (\",\" item)*\nitem ::= [0-9]+\n",
     "root ::= item root_3 \n"
     "item ::= item_4 \n"
     "root_2 ::= [,] item \n"
     "root_3 ::= root_2 root_3 | \n"
     "item_4 ::= [0-9] item_4 | [0-9] \n"},
    {"literals, one bracket per character", "root ::= \"yes\" | \"no\"",
     "root ::= [y] [e] [s] | [n] [o] \n"},
    {"class with trailing dash", "root ::= [a-]", "root ::= [a-] \n"},
    {"negated class with range", "root ::= [^a-z_]", "root ::= [^a-z_] \n"},
    {"escaped bracket then dash before ]", "root ::= [\\]-]", "root ::= []-] \n"},
    {"escapes", "root ::= \"\\x41\\u00e9\\U0001F600\\n\\r\\t\\\\\\\"\\[\\]\"",
     "root ::= [A] [<U+00E9>] [<U+1F600>] [<U+000A>] [<U+000D>] [<U+0009>] [\\] [\"] [[] []] \n"},
    {"0x7F as the byte, 0x20 as space, 0x1F as code", "root ::= \"\\x7F\\x20\\x1f\"",
     "root ::= [\x7f] [ ] [<U+001F>] \n"},
    {"line feed in a class", "root ::= [\\n]", "root ::= [<U+000A>] \n"},
    {"UTF-8 of two, three and four bytes", "root ::= \"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
     "root ::= [<U+00E9>] [<U+20AC>] [<U+1F600>] \n"},
    {"stray continuation byte keeps its low 7 bits", "root ::= \"\xa9\"", "root ::= [)] \n"},
    {"lead byte takes the next bytes whatever they are", "root ::= \"\xe3\"x\"",
     "root ::= [<U+38B8>] \n"},
    {"two stars", "root ::= \"a\"**",
     "root ::= root_2 \n"
     "root_1 ::= [a] root_1 | \n"
     "root_2 ::= root_1 root_2 | \n"},
    {"plus then question mark", "root ::= [ab]+?",
     "root ::= root_2 \n"
     "root_1 ::= [ab] root_1 | [ab] \n"
     "root_2 ::= root_1 | \n"},
    {"repetition takes the whole last literal only", "root ::= \"x\" \"ab\"+",
     "root ::= [x] root_1 \n"
     "root_1 ::= [a] [b] root_1 | [a] [b] \n"},
    {"name defined twice keeps the last definition", "a ::= \"x\"*\na ::= \"y\"\n",
     "a ::= [y] \n"
     "a_1 ::= [x] a_1 | \n"},
    {"multi-line group with comments", "root ::= ( # choice\n  \"a\"\n  | \"b\" \"c\"\n)\n",
     "root ::= root_1 \n"
     "root_1 ::= [a] | [b] [c] \n"},
    {"line ends after ::= and after |", "root ::=\n  \"a\" |\n  \"b\"\n", "root ::= [a] | [b] \n"},
    {"CRLF, lone CR ending a comment, no final line end",
     "a ::= \"x\"\r\nb ::= \"y\" # why\rroot ::= a b",
     "a ::= [x] \n"
     "b ::= [y] \n"
     "root ::= a b \n"},
    {"names with dashes and digits, forward references",
     "root ::= x-1 2b\nx-1 ::= \"1\"\n2b ::= \"2\"\n",
     "root ::= x-1 2b \n"
     "x-1 ::= [1] \n"
     "2b ::= [2] \n"},
    {"nested groups name themselves after the written rule", "ab ::= (\"x\" (\"y\")?)",
     "ab ::= ab_1 \n"
     "ab_1 ::= [x] ab_3 \n"
     "ab_2 ::= [y] \n"
     "ab_3 ::= ab_2 | \n"},
    {"empty literal and empty classes add nothing", "root ::= \"\" [] [^] \"a\"", "root ::= [a] \n"},
    {"empty body", "root ::= \"\"", "root ::= \n"},
    {"tabs, leading blank lines and a final comment", "\n\n  root\t::=\t\"a\"\t# done",
     "root ::= [a] \n"},
};

TEST(GrammarParser, PrintsParsedGrammar) {
  for (const PrintCase& c : kPrintCases) {
    SCOPED_TRACE(c.name);
    const Parsed parsed = parse_capturing(c.grammar);
    EXPECT_EQ(parsed.err, "");
    const Printed printed = print_capturing(parsed.state);
    EXPECT_EQ(printed.out, c.printed);
    EXPECT_EQ(printed.err, "");
  }
}

// ---------------------------------------------------------------------------
// Grammars and the exact symbols and elements they yield.
// ---------------------------------------------------------------------------

struct ElementCase {
  const char* name;
  std::string grammar;
  std::map<std::string, uint32_t> symbols;
  std::vector<std::vector<whisper_grammar_element>> rules;
};

const ElementCase kElementCases[] = {
    {"worked example ids and rules",
     "root ::= item (\",\" item)*\nitem ::= [0-9]+\n",
     {{"root", 0}, {"item", 1}, {"root_2", 2}, {"root_3", 3}, {"item_4", 4}},
     {{{REF, 1}, {REF, 3}, {END, 0}},
      {{REF, 4}, {END, 0}},
      {{CHAR, ','}, {REF, 1}, {END, 0}},
      {{REF, 2}, {REF, 3}, {ALT, 0}, {END, 0}},
      {{CHAR, '0'}, {UPPER, '9'}, {REF, 4}, {ALT, 0}, {CHAR, '0'}, {UPPER, '9'}, {END, 0}}}},
    {"class with two ranges",
     "root ::= [a-z0-9]",
     {{"root", 0}},
     {{{CHAR, 'a'}, {UPPER, 'z'}, {CALT, '0'}, {UPPER, '9'}, {END, 0}}}},
    {"trailing dash is a character",
     "root ::= [a-]",
     {{"root", 0}},
     {{{CHAR, 'a'}, {CALT, '-'}, {END, 0}}}},
    {"negated class: later characters are alternatives",
     "root ::= [^ab-c]",
     {{"root", 0}},
     {{{NOT, 'a'}, {CALT, 'b'}, {UPPER, 'c'}, {END, 0}}}},
    {"hex escapes at their widths, either case",
     "root ::= \"\\xfF\\uFFfe\\UFFFFFFFF\"",
     {{"root", 0}},
     {{{CHAR, 0xFF}, {CHAR, 0xFFFE}, {CHAR, 0xFFFFFFFF}, {END, 0}}}},
    {"lead byte 0xFF reads three more bytes",
     "root ::= \"\xff\x81\x82\x83\"",
     {{"root", 0}},
     {{{CHAR, (0xFu << 18) | (1u << 12) | (2u << 6) | 3u}, {END, 0}}}},
    {"group alternatives over one list",
     "r ::= (\"a\" | [b] r | )",
     {{"r", 0}, {"r_1", 1}},
     {{{REF, 1}, {END, 0}},
      {{CHAR, 'a'}, {ALT, 0}, {CHAR, 'b'}, {REF, 0}, {ALT, 0}, {END, 0}}}},
};

TEST(GrammarParser, YieldsElements) {
  for (const ElementCase& c : kElementCases) {
    SCOPED_TRACE(c.name);
    const Parsed parsed = parse_capturing(c.grammar);
    EXPECT_EQ(parsed.err, "");
    EXPECT_EQ(parsed.state.symbols, c.symbols);
    EXPECT_EQ(as_pairs(parsed.state.rules), as_pairs(c.rules));
  }
}

// ---------------------------------------------------------------------------
// Texts without rules.
// ---------------------------------------------------------------------------

TEST(GrammarParser, BlankTextGivesEmptyResultSilently) {
  const char* const kTexts[] = {"", " \t\r\n", "# only a comment", "\n# one\r\n  # two\n\n"};
  for (const char* text : kTexts) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    const Parsed parsed = parse_capturing(text);
    EXPECT_EQ(parsed.err, "");
    EXPECT_TRUE(parsed.state.symbols.empty());
    EXPECT_TRUE(parsed.state.rules.empty());
  }
}

// ---------------------------------------------------------------------------
// Parse errors: the message after "parse: error parsing grammar: ".
// ---------------------------------------------------------------------------

struct ErrorCase {
  std::string grammar;
  std::string message;
};

const ErrorCase kErrorCases[] = {
    {"root_a ::= x", "expecting ::= at _a ::= x"},
    {"::= \"a\"", "expecting name at ::= \"a\""},
    {"root ::= \"a\"\n| \"b\"", "expecting name at | \"b\""},
    {"root \"a\"", "expecting ::= at \"a\""},
    {"root :: \"a\"", "expecting ::= at :: \"a\""},
    {"root\n::= \"a\"", "expecting ::= at \n::= \"a\""},
    {"root ::= \"a\"\nroot", "expecting ::= at "},
    {"root ::= \"a\" )", "expecting newline or end at )"},
    {"root ::= \"a\" x_y\nx ::= \"b\"", "expecting newline or end at _y\nx ::= \"b\""},
    {"root ::= (\"a\"", "expecting ')' at "},
    {"root ::= (\"a\"\n  \"b\" ]", "expecting ')' at ]"},
    {"root ::= *", "expecting preceding item to */+/? at *"},
    {"root ::= \"a\" | +\"b\"", "expecting preceding item to */+/? at +\"b\""},
    {"root ::= (\"a\" | ?)", "expecting preceding item to */+/? at ?)"},
    {"root ::= \"\"*", "expecting preceding item to */+/? at *"},
    {"root ::= \"\\q\"", "unknown escape at \\q\""},
    {"root ::= [\\-]", "unknown escape at \\-]"},
    {"root ::= \"\\x4g\"", "expecting 2 hex chars at 4g\""},
    {"root ::= \"\\u12\"", "expecting 4 hex chars at 12\""},
    {"root ::= \"\\U0001F60\"", "expecting 8 hex chars at 0001F60\""},
    {"root ::= \"\\x", "expecting 2 hex chars at "},
    {"root ::= \"ab", "unexpected end of input"},
    {"root ::= \"", "unexpected end of input"},
    {"root ::= [a", "unexpected end of input"},
    {"root ::= [a-", "unexpected end of input"},
    {"root ::= [^", "unexpected end of input"},
    {"root ::= \"\\", "unexpected end of input"},
    {"root ::= \"\xe2\x82", "unexpected end of input"},
    {"root ::= [\xf0", "unexpected end of input"},
    {"root ::= item", "undefined rule identifier 'item'"},
    {"root ::= b a\na ::= \"x\"\n", "undefined rule identifier 'b'"},
    {"root ::= (x | \"y\")*", "undefined rule identifier 'x'"},
};

TEST(GrammarParser, ReportsParseErrors) {
  for (const ErrorCase& c : kErrorCases) {
    SCOPED_TRACE(testing::PrintToString(c.grammar));
    const Parsed parsed = parse_capturing(c.grammar);
    EXPECT_EQ(parsed.err, "parse: error parsing grammar: " + c.message + "\n");
    EXPECT_TRUE(parsed.state.symbols.empty());
    EXPECT_TRUE(parsed.state.rules.empty());
  }
}

TEST(GrammarParser, RefusesGroupsNestedTooDeeply) {
  const int limit = grammar_parser::kMaxGroupDepth;
  const std::string deepest = "root ::= " + std::string(limit, '(') + "\"a\"" + std::string(limit, ')');
  const Parsed ok = parse_capturing(deepest);
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(ok.state.rules.size(), static_cast<size_t>(limit) + 1);

  const std::string inner = std::string(2, '(') + "\"a\"" + std::string(limit + 1, ')');
  const std::string too_deep = "root ::= " + std::string(limit - 1, '(') + inner;
  const Parsed refused = parse_capturing(too_deep);
  EXPECT_EQ(refused.err, "parse: error parsing grammar: groups nested too deeply at " + inner.substr(1) + "\n");
  EXPECT_TRUE(refused.state.rules.empty());
}

// ---------------------------------------------------------------------------
// Printing inconsistent rules (only hand-built states have them).
// ---------------------------------------------------------------------------

struct PrintErrorCase {
  const char* name;
  std::vector<std::vector<whisper_grammar_element>> rules;
  std::string out;
  std::string message;
};

const PrintErrorCase kPrintErrorCases[] = {
    {"empty rule", {{{CHAR, 'a'}, {END, 0}}, {}}, "root ::= [a] \n",
     "malformed rule, does not end with WHISPER_GRETYPE_END: 1"},
    {"rule without end", {{{CHAR, 'a'}}}, "",
     "malformed rule, does not end with WHISPER_GRETYPE_END: 0"},
    {"end inside the rule", {{{CHAR, 'a'}, {END, 0}, {CHAR, 'b'}, {END, 0}}}, "root ::= [a] ",
     "unexpected end of rule: 0,1"},
    {"range at position 0", {{{UPPER, 'z'}, {END, 0}}}, "root ::= ",
     "WHISPER_GRETYPE_CHAR_RNG_UPPER without preceding char: 0,0"},
    {"range after a reference", {{{REF, 0}, {UPPER, 'z'}, {END, 0}}}, "root ::= root ",
     "WHISPER_GRETYPE_CHAR_RNG_UPPER without preceding char: 0,1"},
    {"alternative character after ALT", {{{CHAR, 'a'}, {ALT, 0}, {CALT, 'b'}, {END, 0}}},
     "root ::= [a] | ", "WHISPER_GRETYPE_CHAR_ALT without preceding char: 0,2"},
};

TEST(GrammarParser, ReportsInconsistentRulesWhenPrinting) {
  for (const PrintErrorCase& c : kPrintErrorCases) {
    SCOPED_TRACE(c.name);
    parse_state state;
    state.symbols = {{"root", 0}, {"x", 1}};
    state.rules = c.rules;
    const Printed printed = print_capturing(state);
    EXPECT_EQ(printed.out, c.out);
    EXPECT_EQ(printed.err, "\nprint_grammar: error printing grammar: " + c.message + "\n");
  }
}

// ---------------------------------------------------------------------------
// Pointers for the library.
// ---------------------------------------------------------------------------

TEST(GrammarParser, CRulesPointAtEachRule) {
  const Parsed parsed = parse_capturing("root ::= item (\",\" item)*\nitem ::= [0-9]+\n");
  const auto c_rules = parsed.state.c_rules();
  ASSERT_EQ(c_rules.size(), parsed.state.rules.size());
  for (size_t i = 0; i < c_rules.size(); i++) {
    EXPECT_EQ(c_rules[i], parsed.state.rules[i].data()) << "rule " << i;
  }

  parse_state with_gap;
  with_gap.rules = {{{CHAR, 'a'}, {END, 0}}, {}};
  with_gap.rules[1].reserve(4);  // an empty rule with storage still gives null
  const auto gap_rules = with_gap.c_rules();
  ASSERT_EQ(gap_rules.size(), 2u);
  EXPECT_EQ(gap_rules[0], with_gap.rules[0].data());
  EXPECT_EQ(gap_rules[1], nullptr);
}

}  // namespace

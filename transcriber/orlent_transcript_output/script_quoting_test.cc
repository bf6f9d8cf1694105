// Quoting for the karaoke script: exact texts, and bash reading them back.

#include "script_quoting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/run_program.h"

namespace {

struct quoting_case {
  std::string text;
  std::string expected;
};

TEST(ShellWord, Texts) {
  const quoting_case cases[] = {
      {"talk.wav", "talk.wav"},
      {"/tmp/dir-1/a_b+c,d:e=f@g%h.wav", "/tmp/dir-1/a_b+c,d:e=f@g%h.wav"},
      {"", "''"},
      {"my talk.wav", "'my talk.wav'"},
      {"it's", "'it'\\''s'"},
      {"$(touch x)`id`\"q\";*?~!&|<>\\\n#{}[]", "'$(touch x)`id`\"q\";*?~!&|<>\\\n#{}[]'"},
      {"~user", "'~user'"},
  };
  for (const quoting_case& c : cases) EXPECT_EQ(shell_word(c.text), c.expected) << c.text;
}

TEST(ShellDoubleQuoted, Texts) {
  const quoting_case cases[] = {
      {"plain 'single' text", "plain 'single' text"},
      {"$HOME `id` \"q\" \\", "\\$HOME \\`id\\` \\\"q\\\" \\\\"},
      {"!*?~{}", "!*?~{}"},
  };
  for (const quoting_case& c : cases) EXPECT_EQ(shell_double_quoted(c.text), c.expected) << c.text;
}

TEST(FfmpegFilePath, Paths) {
  const quoting_case cases[] = {
      {"talk.wav", "talk.wav"},
      {"/tmp/a b.wav", "/tmp/a b.wav"},
      {"-talk.wav", "file:-talk.wav"},
      {"-", "file:-"},
      {"concat:a.wav", "file:concat:a.wav"},
      {"dir/a:b.wav", "file:dir/a:b.wav"},
  };
  for (const quoting_case& c : cases) EXPECT_EQ(ffmpeg_file_path(c.text), c.expected) << c.text;
}

TEST(FilterOptionValue, Texts) {
  const quoting_case cases[] = {
      {"/System/Library/Fonts/Supplemental/Courier New Bold.ttf",
       "/System/Library/Fonts/Supplemental/Courier New Bold.ttf"},
      {"/f/a:b.ttf", "/f/a\\\\:b.ttf"},
      {"/f/it's.ttf", "/f/it\\\\'\\\\''s.ttf"},
      {"/f/a\\b.ttf", "/f/a\\\\\\\\b.ttf"},
      {"/f/$x `y` \"z\".ttf", "/f/\\$x \\`y\\` \\\"z\\\".ttf"},
      {"/f/[a],b;c%d.ttf", "/f/[a],b;c%d.ttf"},
      {" edge.ttf ", "\\\\ edge.ttf\\\\ "},
  };
  for (const quoting_case& c : cases) EXPECT_EQ(filter_option_value(c.text), c.expected) << c.text;
}

TEST(DrawtextTokenText, Texts) {
  const quoting_case cases[] = {
      {" Hello", " Hello"},
      {"'s", "\xE2\x80\x99s"},
      {"$", "\\$"},
      {"`", "\\`"},
      {"\"", "\\\""},
      {"\\", "\\\\\\\\\\\\\\\\"},
      {"50%", "50\\\\\\\\%"},
      {"10:30", "10\\\\:30"},
      {"[a],b;c{d}", "[a],b;c{d}"},
      {"é", "é"},
  };
  for (const quoting_case& c : cases) EXPECT_EQ(drawtext_token_text(c.text), c.expected) << c.text;
}

// Texts that bash must not touch, whatever they hold.
const std::vector<std::string> kHostile = {
    "plain",
    "my 'talk' $HOME `echo x` \"q\" \\ end",
    "$(touch pwned)",
    "a\nb\tc",
    "!$#*?[]{}~&|;<>()",
    "'''",
    "\\'",
};

// What bash prints for `printf %s <word>`.
std::string bash_prints(const std::string& word) {
  program_run run;
  run.args = {"/bin/bash", "--norc", "-c", "printf %s " + word};
  const program_result r = run_program(run);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(ShellWord, BashReadsTheTextBack) {
  for (const std::string& text : kHostile) EXPECT_EQ(bash_prints(shell_word(text)), text) << text;
}

TEST(ShellDoubleQuoted, BashReadsTheTextBack) {
  for (const std::string& text : kHostile) {
    EXPECT_EQ(bash_prints("\"" + shell_double_quoted(text) + "\""), text) << text;
  }
}

}  // namespace

// The manual pages against the programs: every option orlent-whisper lists in
// its usage has an entry in orlent-whisper.1, in the same order, with the same
// spellings, and the default the usage shows; every command of
// orlent-audio-tap's usage line has its entry in orlent-audio-tap.1. Both
// pages format without a warning from groff.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/run_program.h"

namespace {

const std::string kWhisper = ORLENT_WHISPER_BIN;
const std::string kAudioTap = ORLENT_AUDIO_TAP_BIN;
const std::string kManDir = ORLENT_MAN_DIR;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Roff source to plain words: font changes and quotes dropped, "\-" and "\~"
// as the characters they print.
std::string plain(std::string roff) {
  roff = std::regex_replace(roff, std::regex(R"(\\f[BIRP])"), "");
  roff = std::regex_replace(roff, std::regex(R"(\\-)"), "-");
  roff = std::regex_replace(roff, std::regex(R"(\\~)"), " ");
  roff = std::regex_replace(roff, std::regex("\""), "");
  return roff;
}

// The option words (-x, --xyz) of a piece of text, in order.
std::vector<std::string> option_words(const std::string& text) {
  static const std::regex word(R"((?:^|[\s,])(--?[a-z][a-z0-9.-]*))");
  std::vector<std::string> words;
  for (std::sregex_iterator it(text.begin(), text.end(), word), end; it != end; ++it) {
    words.push_back((*it)[1]);
  }
  return words;
}

// One .TP entry of a page: the words of its tag line and its roff body.
struct entry {
  std::string tag;   // plain text of the tag line
  std::string body;  // roff source of the lines after it, up to the next entry
};

// The .TP entries of section `name` (".SH name" up to the next ".SH").
std::vector<entry> entries(const std::string& page, const std::string& name) {
  std::vector<entry> found;
  bool inside = false;
  bool tag_next = false;
  for (const std::string& line : lines_of(page)) {
    if (line.rfind(".SH ", 0) == 0) {
      inside = line == ".SH " + name;
      continue;
    }
    if (!inside) continue;
    if (line == ".TP") {
      tag_next = true;
    } else if (tag_next) {
      found.push_back({plain(line), ""});
      tag_next = false;
    } else if (!found.empty()) {
      found.back().body += line + "\n";
    }
  }
  return found;
}

program_result run(std::vector<std::string> args) {
  program_run r;
  r.args = std::move(args);
  r.unset_env = {"WHISPER_ARG_DEVICE", "ORLENT_AUDIO_TAP_SCENARIO"};
  return run_program(r);
}

struct usage_option {
  std::vector<std::string> words;
  std::string shown;  // the bracketed value, padding removed
};

// The option lines of orlent-whisper's usage.
std::vector<usage_option> whisper_usage() {
  const program_result r = run({kWhisper, "-h"});
  EXPECT_EQ(r.status, 0);
  std::vector<usage_option> options;
  static const std::regex bracket(R"(\[([^\]]*)\])");
  for (const std::string& line : lines_of(r.err)) {
    const size_t open = line.find('[');
    std::vector<std::string> words = option_words(line.substr(0, open));
    if (words.empty()) continue;
    std::smatch m;
    std::string shown;
    if (std::regex_search(line, m, bracket)) shown = std::regex_replace(m[1].str(), std::regex(" +$"), "");
    options.push_back({words, shown});
  }
  return options;
}

TEST(ManPages, WhisperOptionsMatchTheUsage) {
  const std::string page = read_file(kManDir + "/orlent-whisper.1");
  ASSERT_FALSE(page.empty());
  const std::vector<usage_option> usage = whisper_usage();
  const std::vector<entry> documented = entries(page, "OPTIONS");
  ASSERT_GT(usage.size(), 60u) << "the usage listing was not read";

  std::vector<std::vector<std::string>> usage_words, page_words;
  for (const usage_option& o : usage) usage_words.push_back(o.words);
  for (const entry& e : documented) page_words.push_back(option_words(e.tag));
  EXPECT_EQ(page_words, usage_words) << "the page's option entries differ from the usage listing";
}

TEST(ManPages, WhisperDefaultsMatchTheUsage) {
  const std::string page = read_file(kManDir + "/orlent-whisper.1");
  std::vector<entry> documented = entries(page, "OPTIONS");
  static const std::regex stated(R"(Default:\\~\\fB(.*?)\\fR)");
  for (const usage_option& o : whisper_usage()) {
    const entry* e = nullptr;
    for (const entry& d : documented) {
      if (option_words(d.tag) == o.words) e = &d;
    }
    if (e == nullptr) continue;  // reported by the test above
    const std::string name = o.words.back();
    // Flags, lists and empty texts show no default worth stating.
    if (o.shown.empty() || o.shown == "true" || o.shown == "false" || o.shown == "default") continue;
    std::smatch m;
    const std::string body = std::regex_replace(e->body, std::regex("\n"), " ");
    if (!std::regex_search(body, m, stated)) {
      // A default that depends on the machine is described in words.
      EXPECT_NE(body.find("Default:"), std::string::npos) << name << " shows [" << o.shown << "] but the page states no default";
      continue;
    }
    EXPECT_EQ(plain(m[1].str()), o.shown) << name;
  }
}

TEST(ManPages, AudioTapCommandsMatchTheUsage) {
  const std::string page = read_file(kManDir + "/orlent-audio-tap.1");
  ASSERT_FALSE(page.empty());
  const program_result r = run({kAudioTap});
  ASSERT_EQ(r.status, 64);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(usage: orlent-audio-tap (\S+))"))) << r.err;
  std::vector<std::string> commands;
  std::stringstream list(m[1].str());
  for (std::string c; std::getline(list, c, '|');) commands.push_back(c);

  std::vector<std::string> documented;
  for (const entry& e : entries(page, "COMMANDS")) {
    if (e.tag.rfind(".B ", 0) == 0 && e.tag.find('-') == std::string::npos) documented.push_back(e.tag.substr(3));
  }
  EXPECT_EQ(documented, commands);
  EXPECT_NE(page.find("usage: orlent\\-audio\\-tap record|check|watch"), std::string::npos)
      << "the page quotes the usage line";
}

TEST(ManPages, FormatWithoutWarnings) {
  for (const char* name : {"orlent-whisper.1", "orlent-audio-tap.1"}) {
    const program_result r = run({"/usr/bin/groff", "-man", "-ww", "-z", kManDir + "/" + name});
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.err, "") << name;
  }
}

}  // namespace

// The live printer and the transcript files through the real program, with a
// forged model and spoken fixtures. The forged model's words are meaningless,
// so these check that the formats agree with each other and with the live
// lines, and where the files go; exact bytes are the writers' own tests.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace {

const std::string kBin = ORLENT_WHISPER_BIN;
const std::string kModel = std::string(ORLENT_MODEL_DIR) + "/small-en.bin";
const std::string kFixtures = ORLENT_FIXTURE_DIR;

// -nf keeps the random model from retrying at higher temperatures; -ml splits
// its output into several segments.
const std::vector<std::string> kQuick = {"-m", kModel, "-nf", "-np", "-t", "2"};

program_result whisper(const std::vector<std::string>& args, program_run run = {}) {
  run.args = {kBin};
  run.args.insert(run.args.end(), kQuick.begin(), kQuick.end());
  run.args.insert(run.args.end(), args.begin(), args.end());
  return run_program(run);
}

// The same, with standard output sent to `stdout_path` by a shell.
program_result whisper_into(const std::string& stdout_path, const std::vector<std::string>& args) {
  program_run run;
  run.args = {"/bin/sh", "-c", "exec \"$0\" \"$@\" > \"$ORLENT_STDOUT\"", kBin};
  run.args.insert(run.args.end(), kQuick.begin(), kQuick.end());
  run.args.insert(run.args.end(), args.begin(), args.end());
  run.env = {{"ORLENT_STDOUT", stdout_path}};
  return run_program(run);
}

std::string copy_fixture(const temp_dir& dir, const std::string& fixture, const std::string& name) {
  const std::string path = dir / name;
  std::filesystem::copy_file(kFixtures + "/" + fixture, path);
  return path;
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// One live line: "[t0 --> t1]  text".
struct live_segment {
  std::string t0, t1;  // HH:MM:SS.mmm
  std::string text;
};

// The live lines of standard output; fails the test when a line is not one.
std::vector<live_segment> live_segments(const std::string& out) {
  static const std::regex line(R"(\[(\d\d:\d\d:\d\d\.\d\d\d) --> (\d\d:\d\d:\d\d\.\d\d\d)\]  (.*))");
  std::vector<live_segment> segments;
  EXPECT_EQ(out.substr(0, 1), "\n") << "a newline comes before the first batch";
  std::istringstream lines(out.substr(1));
  std::string l;
  while (std::getline(lines, l)) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) {
      ADD_FAILURE() << "not a segment line: " << l;
      continue;
    }
    segments.push_back({m[1], m[2], m[3]});
  }
  return segments;
}

long long milliseconds(const std::string& ts) {
  return std::stoll(ts.substr(0, 2)) * 3600000 + std::stoll(ts.substr(3, 2)) * 60000 +
         std::stoll(ts.substr(6, 2)) * 1000 + std::stoll(ts.substr(9, 3));
}

std::string with_comma(std::string ts) {
  ts[8] = ',';
  return ts;
}

std::string lrc_time_of(const std::string& ts) {
  const long long ms = milliseconds(ts);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld.%02lld", ms / 60000, ms % 60000 / 1000, ms % 1000 / 10);
  return buf;
}

// The end a WebVTT or SubRip cue is written with: 10 ms after the start when
// the segment ends where it starts.
std::string cue_end(const std::string& t0, const std::string& t1) {
  if (t1 != t0) return t1;
  const int64_t ms = milliseconds(t0) + 10;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
  return buf;
}

std::string without_leading_blanks(const std::string& s) {
  return s.substr(std::min(s.find_first_not_of(" \t"), s.size()));
}

std::string csv_quoted(const std::string& s) {
  std::string q = "\"";
  for (char c : s) q += (c == '"') ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

TEST(TranscriptFiles, EveryFormatAgreesWithTheLiveLines) {
  temp_dir dir;
  const std::string input = copy_fixture(dir, "speech.wav", "talk.wav");
  const program_result r =
      whisper({"-ml", "20", "-otxt", "-ovtt", "-osrt", "-ocsv", "-olrc", "-ls", "-on", "10", input});
  ASSERT_EQ(r.status, 0) << r.err;

  EXPECT_TRUE(ends_with(r.err, "output_txt: saving output to '" + input + ".txt'\n" +
                                   "output_vtt: saving output to '" + input + ".vtt'\n" +
                                   "output_srt: saving output to '" + input + ".srt'\n" +
                                   "output_csv: saving output to '" + input + ".csv'\n" +
                                   "output_lrc: saving output to '" + input + ".lrc'\n" +
                                   "output_score: saving output to '" + input + ".score.txt'\n"))
      << r.err;

  const std::vector<live_segment> segments = live_segments(r.out);
  ASSERT_GE(segments.size(), 2u) << r.out;

  std::string txt, vtt = "WEBVTT\n\n", srt, csv = "start,end,text\n", lrc = "[by:whisper.cpp]\n", all_text;
  for (size_t i = 0; i < segments.size(); i++) {
    const live_segment& s = segments[i];
    txt += without_leading_blanks(s.text) + "\n";
    vtt += s.t0 + " --> " + cue_end(s.t0, s.t1) + "\n" + s.text + "\n\n";
    srt += std::to_string(i + 11) + "\n" + with_comma(s.t0) + " --> " + with_comma(cue_end(s.t0, s.t1)) + "\n" +
           s.text + "\n\n";
    csv += std::to_string(milliseconds(s.t0)) + "," + std::to_string(milliseconds(s.t1)) + "," +
           csv_quoted(s.text) + "\n";
    lrc += "[" + lrc_time_of(s.t0) + "]" + s.text + "\n";
    all_text += s.text;
  }
  EXPECT_EQ(file_text(input + ".txt"), txt);
  EXPECT_EQ(file_text(input + ".vtt"), vtt);
  EXPECT_EQ(file_text(input + ".srt"), srt);
  EXPECT_EQ(file_text(input + ".csv"), csv);
  EXPECT_EQ(file_text(input + ".lrc"), lrc);

  // The score file lists every token with its probability; without the
  // special tokens ("[_BEG_]", "[_TT_150]", ...) they spell the segments.
  static const std::regex score_line(R"((.*)\t(\d(\.\d+)?(e-\d\d)?))");
  static const std::regex special(R"(\[_[A-Z]+(_\d+)?\])");
  std::istringstream score(file_text(input + ".score.txt"));
  std::string line, spelled;
  int tokens = 0;
  while (std::getline(score, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, score_line)) << line;
    const double p = std::stod(m[2]);
    EXPECT_TRUE(p >= 0.0 && p <= 1.0) << line;
    if (!std::regex_match(m[1].str(), special)) spelled += m[1];
    tokens++;
  }
  EXPECT_GE(tokens, static_cast<int>(segments.size()));
  EXPECT_EQ(spelled, all_text);
}

// Every number that `pattern`'s groups capture in `text`.
std::vector<double> numbers(const std::string& text, const std::string& pattern) {
  std::vector<double> found;
  const std::regex re(pattern);
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
    for (size_t g = 1; g < it->size(); g++) found.push_back(std::stod((*it)[g].str()));
  }
  return found;
}

TEST(TranscriptFiles, NoTimePastTheEndOfTheInput) {
  // A 1.5 s clip: the model ends its last segment, and its last tokens, in
  // the silence that pads the audio to 30 s. Every output shows them at the
  // end of the input instead, the live lines, the JSON offsets of segments
  // and tokens, and the karaoke script's time windows alike.
  temp_dir dir;
  const std::string input = copy_fixture(dir, "short.wav", "short.wav");
  const program_result r = whisper({"-ojf", "-owts", input});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<live_segment> segments = live_segments(r.out);
  ASSERT_FALSE(segments.empty()) << r.out;
  for (const live_segment& s : segments) {
    EXPECT_LE(milliseconds(s.t0), 1500) << s.t0;
    EXPECT_LE(milliseconds(s.t1), 1500) << s.t1;
  }
  // The case at hand: the last segment would have ended later.
  EXPECT_EQ(segments.back().t1, "00:00:01.500") << r.out;

  const std::vector<double> offsets = numbers(file_text(input + ".json"), R"re("(?:from|to)": (\d+))re");
  ASSERT_GT(offsets.size(), 2 * segments.size());
  for (double ms : offsets) EXPECT_LE(ms, 1500);
  const std::vector<double> windows = numbers(file_text(input + ".wts"), R"re(between\(t,([0-9.]+),([0-9.]+)\))re");
  ASSERT_GT(windows.size(), 2 * segments.size());
  for (double s : windows) EXPECT_LE(s, 1.5);
}

TEST(TranscriptFiles, WithoutTimestampsASegmentStartsWithItsWindow) {
  // With -nt the model writes no time at all; a segment then spans the
  // window it was heard in, from the window's start, never a time before
  // the input's. (The library took the start from a timestamp never
  // written: with one greedy candidate, -bs 1 -bo 1, that was -1007.26 s.)
  temp_dir dir;
  const std::string input = copy_fixture(dir, "speech.wav", "speech.wav");
  const program_result r = whisper({"-nt", "-bs", "1", "-bo", "1", "-oj", "-osrt", input});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<double> starts = numbers(file_text(input + ".json"), R"re("offsets": \{\s*"from": (-?\d+))re");
  ASSERT_FALSE(starts.empty()) << file_text(input + ".json");
  EXPECT_EQ(starts.front(), 0);
  for (double ms : starts) EXPECT_GE(ms, 0);
  EXPECT_EQ(file_text(input + ".srt").rfind("1\n00:00:00,000 --> ", 0), 0u) << file_text(input + ".srt");
}

TEST(TranscriptFiles, StandardOutputTakesOnlyTheFirstFormat) {
  temp_dir dir;
  const std::string input = copy_fixture(dir, "speech.wav", "talk.wav");
  const program_result r = whisper({"-of", "-", "-otxt", "-osrt", input});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ends_with(r.err, "warning: Not appending multiple file formats to stdout\n")) << r.err;
  EXPECT_FALSE(contains(r.err, "saving output")) << r.err;
  EXPECT_FALSE(contains(r.err, "failed")) << r.err;
  EXPECT_FALSE(std::filesystem::exists(input + ".txt"));
  EXPECT_FALSE(std::filesystem::exists(input + ".srt"));

  // Standard output carries the plain text and nothing else: the same bytes
  // the same run writes to a file.
  const program_result to_file = whisper({"-otxt", input});
  ASSERT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_EQ(r.out, file_text(input + ".txt"));
  EXPECT_FALSE(r.out.empty());
}

TEST(TranscriptFiles, StandardInputGoesToStandardOutput) {
  temp_dir dir;
  const std::string input = copy_fixture(dir, "speech.wav", "talk.wav");
  program_run run;
  run.stdin_path = input;
  const program_result r = whisper({"-pp", "-olrc", "-"}, run);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("[by:whisper.cpp]\n", 0), 0u) << r.out;
  EXPECT_FALSE(contains(r.out, " --> ")) << "no live lines: " << r.out;
  EXPECT_FALSE(contains(r.err, "progress =")) << "no progress: " << r.err;
  EXPECT_FALSE(contains(r.err, "warning")) << r.err;

  const program_result to_file = whisper({"-olrc", input});
  ASSERT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_EQ(r.out, file_text(input + ".lrc"));
}

TEST(TranscriptFiles, OneOutputNameForTwoInputs) {
  temp_dir dir;
  const std::string a = copy_fixture(dir, "speech.wav", "a.wav");
  const std::string b = copy_fixture(dir, "speech.wav", "b.wav");
  const program_result r = whisper({"-otxt", "-of", dir / "out", a, b});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "output_txt: saving output to '" + (dir / "out") + ".txt'\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "output_txt: saving output to '" + b + ".txt'\n")) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "out.txt"));
  EXPECT_TRUE(std::filesystem::exists(b + ".txt"));
  EXPECT_FALSE(std::filesystem::exists(a + ".txt"));

  // An empty output name falls back to the input name as well.
  const program_result empty = whisper({"-osrt", "-of", "", "-of", dir / "second", a, b});
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_TRUE(std::filesystem::exists(a + ".srt"));
  EXPECT_TRUE(std::filesystem::exists(dir / "second.srt"));
  EXPECT_FALSE(std::filesystem::exists(b + ".srt"));
}

TEST(TranscriptFiles, AnInputWithoutSamplesOwesNothingToTheOneBefore) {
  // A WAV whose data chunk is empty: 8-bit mono at 16 kHz, no samples.
  temp_dir dir;
  const std::string empty = dir / "empty.wav";
  {
    const std::string le36 = std::string("\x24\0\0\0", 4), le16 = std::string("\x10\0\0\0", 4);
    const std::string fmt = "fmt " + le16 + std::string("\x01\0\x01\0\x80\x3e\0\0\x80\x3e\0\0\x01\0\x08\0", 16);
    std::ofstream(empty, std::ios::binary) << "RIFF" << le36 << "WAVE" << fmt << "data" << std::string(4, '\0');
  }
  const std::string speech = copy_fixture(dir, "speech.wav", "speech.wav");

  const program_result alone = whisper({"-otxt", "-ojf", empty});
  ASSERT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(file_text(empty + ".txt"), "");
  const std::string alone_json = file_text(empty + ".json");

  // After a spoken file, the recogniser must not hand back that file's
  // audio or segments as the empty one's.
  const program_result after = whisper({"-otxt", "-ojf", speech, empty});
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_NE(file_text(speech + ".txt"), "");
  EXPECT_EQ(file_text(empty + ".txt"), "");
  EXPECT_EQ(file_text(empty + ".json"), alone_json);
}

TEST(TranscriptFiles, StandardOutputIsNotReopened) {
  // Two inputs to standard output, which the caller redirected into a file:
  // the second transcript follows the first, as it does through a pipe.
  temp_dir dir;
  const std::string a = copy_fixture(dir, "speech.wav", "a.wav");
  const std::string b = copy_fixture(dir, "left.wav", "b.wav");
  const std::vector<std::string> args = {"-of", "-", "-of", "-", "-ocsv", a, b};
  const program_result piped = whisper(args);
  ASSERT_EQ(piped.status, 0) << piped.err;
  ASSERT_EQ(piped.out.find("start,end,text\n", 1), piped.out.rfind("start,end,text\n")) << piped.out;
  ASSERT_NE(piped.out.rfind("start,end,text\n"), 0u) << "two transcripts: " << piped.out;

  const program_result redirected = whisper_into(dir / "stdout.csv", args);
  ASSERT_EQ(redirected.status, 0) << redirected.err;
  EXPECT_EQ(file_text(dir / "stdout.csv"), piped.out);
}

// Error cases.
TEST(TranscriptFileErrors, MissingDirectoryFailsTheInput) {
  temp_dir dir;
  const std::string a = copy_fixture(dir, "speech.wav", "a.wav");
  const std::string b = copy_fixture(dir, "speech.wav", "b.wav");
  const std::string missing = dir / "missing/out";
  const program_result r = whisper({"-otxt", "-osrt", "-of", missing, "-of", dir / "b", a, b});
  EXPECT_EQ(r.status, 11);
  EXPECT_TRUE(contains(r.err, "open: failed to open '" + missing + ".txt' for writing\n" +
                                  "open: failed to open '" + missing + ".srt' for writing\n"))
      << r.err;
  // The other input is still written.
  EXPECT_TRUE(contains(r.err, "output_srt: saving output to '" + (dir / "b") + ".srt'\n")) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "b.txt"));
  EXPECT_TRUE(ends_with(r.err, "error: 1 input file(s) failed\n")) << r.err;
}

TEST(TranscriptFileErrors, FullDiskFailsTheInput) {
  temp_dir dir;
  const std::string a = copy_fixture(dir, "speech.wav", "a.wav");
  ASSERT_EQ(symlink("/dev/full", (a + ".srt").c_str()), 0);
  const program_result r = whisper({"-osrt", "-olrc", a});
  EXPECT_EQ(r.status, 11);
  EXPECT_TRUE(contains(r.err, "output_srt: saving output to '" + a + ".srt'\n" + "error: failed to write '" + a +
                                  ".srt'\n" + "output_lrc: saving output to '" + a + ".lrc'\n"))
      << r.err;
  EXPECT_TRUE(ends_with(r.err, "error: 1 input file(s) failed\n")) << r.err;
  EXPECT_EQ(file_text(a + ".lrc").rfind("[by:whisper.cpp]\n", 0), 0u);
}

TEST(TranscriptFileErrors, FullStandardOutputFailsTheInput) {
  temp_dir dir;
  const std::string a = copy_fixture(dir, "speech.wav", "a.wav");
  const program_result r = whisper_into("/dev/full", {"-of", "-", "-otxt", a});
  EXPECT_EQ(r.status, 11);
  EXPECT_TRUE(ends_with(r.err, "error: failed to write '-'\nerror: 1 input file(s) failed\n")) << r.err;
}

// The live printer.
TEST(LivePrinter, TimestampsOrOneLine) {
  const std::string speech = kFixtures + "/speech.wav";
  const program_result with = whisper({speech});
  ASSERT_EQ(with.status, 0) << with.err;
  EXPECT_FALSE(live_segments(with.out).empty()) << with.out;

  const program_result without = whisper({"-nt", speech});
  ASSERT_EQ(without.status, 0) << without.err;
  EXPECT_EQ(without.out.substr(0, 1), "\n");
  EXPECT_GT(without.out.size(), 1u);
  EXPECT_EQ(without.out.find('\n', 1), std::string::npos) << "one line: " << without.out;
}

// Every token of every line is wrapped in one of `escapes` and the reset.
void expect_token_escapes(const std::string& out, const std::string& escapes) {
  const std::regex line(R"(\[\d\d:\d\d:\d\d\.\d{3} --> \d\d:\d\d:\d\d\.\d{3}\]  ((?:)" + escapes +
                        R"()[^\x1b]*\x1b\[0m)+)");
  std::istringstream lines(out.substr(1));
  std::string l;
  int n = 0;
  while (std::getline(lines, l)) {
    EXPECT_TRUE(std::regex_match(l, line)) << l;
    n++;
  }
  EXPECT_GT(n, 0);
}

TEST(LivePrinter, ColoursAndConfidence) {
  const std::string speech = kFixtures + "/speech.wav";
  const program_result colours = whisper({"-pc", speech});
  ASSERT_EQ(colours.status, 0) << colours.err;
  expect_token_escapes(colours.out, R"(\x1b\[38;5;(?:160|166|208|215|227|114|71)m)");

  const program_result confidence = whisper({"--print-confidence", speech});
  ASSERT_EQ(confidence.status, 0) << confidence.err;
  expect_token_escapes(confidence.out, R"(\x1b\[[742]m)");

  const program_result both = whisper({"-pc", "--print-confidence", speech});
  ASSERT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(both.out, colours.out) << "colours win";
}

TEST(LivePrinter, StereoSpeakerLabels) {
  const struct {
    const char* fixture;
    const char* label;
  } cases[] = {{"left.wav", "(speaker 0)"}, {"right.wav", "(speaker 1)"}, {"speech-44k.wav", "(speaker ?)"}};
  for (const auto& c : cases) {
    const program_result r = whisper({"-di", kFixtures + "/" + c.fixture});
    ASSERT_EQ(r.status, 0) << c.fixture << r.err;
    const std::vector<live_segment> segments = live_segments(r.out);
    ASSERT_FALSE(segments.empty()) << c.fixture;
    // The first segment starts inside the speech; later ones may lie past
    // the end of the audio, where no channel carries anything.
    EXPECT_EQ(segments[0].text.rfind(c.label, 0), 0u) << c.fixture << ": " << segments[0].text;
    for (const live_segment& s : segments) {
      EXPECT_TRUE(s.text.rfind(c.label, 0) == 0 || s.text.rfind("(speaker ?)", 0) == 0) << c.fixture << ": " << s.text;
    }
  }
}

TEST(LivePrinter, ProgressOnlyWhenAsked) {
  const std::string speech = kFixtures + "/speech.wav";
  const std::regex progress_line(R"(whisper_print_progress_callback: progress = [ \d]{2}\d%)");
  const program_result with = whisper({"-pp", speech});
  ASSERT_EQ(with.status, 0) << with.err;
  std::istringstream lines(with.err);
  std::string l;
  int n = 0;
  while (std::getline(lines, l)) {
    if (l.rfind("whisper_print_progress_callback", 0) == 0) {
      EXPECT_TRUE(std::regex_match(l, progress_line)) << l;
      n++;
    }
  }
  EXPECT_GT(n, 0) << with.err;

  const program_result without = whisper({speech});
  EXPECT_FALSE(contains(without.err, "progress =")) << without.err;
}

}  // namespace

// The JSON transcript and the karaoke script through the real program, with
// a forged model on a short spoken fixture. The forged model's words are
// meaningless, so these check structure, agreement with the live lines and
// that the script renders; exact bytes are the writers' own tests. The
// karaoke runs need bash, ffmpeg and ffprobe, and the DejaVu fonts.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "script_quoting.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace {

using json = nlohmann::ordered_json;

const std::string kBin = ORLENT_WHISPER_BIN;
const std::string kModel = std::string(ORLENT_MODEL_DIR) + "/small-en.bin";
const std::string kFixtures = ORLENT_FIXTURE_DIR;
const std::string kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";

// -nf keeps the random model from retrying at higher temperatures.
const std::vector<std::string> kQuick = {"-m", kModel, "-nf", "-np", "-t", "1"};

program_result whisper(const std::string& dir, const std::vector<std::string>& args) {
  program_run run;
  run.args = {kBin};
  run.args.insert(run.args.end(), kQuick.begin(), kQuick.end());
  run.args.insert(run.args.end(), args.begin(), args.end());
  run.working_dir = dir;
  return run_program(run);
}

// A program found on PATH.
program_result tool(const std::vector<std::string>& args, const std::string& dir = "") {
  program_run run;
  run.args = {"/usr/bin/env"};
  run.args.insert(run.args.end(), args.begin(), args.end());
  run.working_dir = dir;
  return run_program(run);
}

// The first two seconds of `fixture`, as `dir`/`name`.
void short_fixture(const temp_dir& dir, const std::string& fixture, const std::string& name) {
  const program_result r = tool({"sox", "-q", kFixtures + "/" + fixture, dir / name, "trim", "0", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
}

double seconds_of(const std::string& path, const std::string& stream) {
  const program_result r = tool({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                 "stream=duration", "-of", "default=nw=1:nk=1", path});
  EXPECT_EQ(r.status, 0) << r.err;
  return std::atof(r.out.c_str());
}

std::set<std::string> listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

struct live_segment {
  std::string t0, t1;  // HH:MM:SS.mmm
};

std::vector<live_segment> live_segments(const std::string& out) {
  static const std::regex line(R"(\[(\d\d:\d\d:\d\d\.\d\d\d) --> (\d\d:\d\d:\d\d\.\d\d\d)\]  .*)");
  std::vector<live_segment> segments;
  std::istringstream lines(out);
  std::string l;
  while (std::getline(lines, l)) {
    std::smatch m;
    if (std::regex_match(l, m, line)) segments.push_back({m[1], m[2]});
  }
  return segments;
}

std::string with_comma(std::string ts) {
  ts[8] = ',';
  return ts;
}

std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (const auto& member : object.items()) keys.push_back(member.key());
  return keys;
}

TEST(JsonRun, FullDocumentAgreesWithTheLiveLines) {
  temp_dir dir;
  short_fixture(dir, "speech.wav", "talk.wav");
  const program_result r = whisper(dir.path(), {"-ojf", "-ml", "20", "talk.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("output_json: saving output to 'talk.wav.json'\n"), std::string::npos) << r.err;

  const std::string text = file_text(dir / "talk.wav.json");
  json doc;
  ASSERT_NO_THROW(doc = json::parse(text)) << text;
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"systeminfo", "model", "params", "result", "transcription"}));
  EXPECT_EQ(doc["model"]["multilingual"], false);
  EXPECT_EQ(doc["model"]["vocab"], 51864);
  EXPECT_EQ(doc["params"]["model"], kModel);
  EXPECT_EQ(doc["params"]["language"], "en");
  EXPECT_EQ(doc["params"]["translate"], false);
  EXPECT_EQ(doc["result"]["language"], "en");

  const std::vector<live_segment> live = live_segments(r.out);
  const json& segments = doc["transcription"];
  ASSERT_EQ(segments.size(), live.size());
  ASSERT_GT(live.size(), 1u) << "-ml 20 splits the output";
  for (size_t i = 0; i < live.size(); i++) {
    SCOPED_TRACE("segment " + std::to_string(i));
    const json& s = segments[i];
    EXPECT_EQ(keys_of(s), (std::vector<std::string>{"timestamps", "offsets", "text", "tokens"}));
    EXPECT_EQ(s["timestamps"]["from"], with_comma(live[i].t0));
    EXPECT_EQ(s["timestamps"]["to"], with_comma(live[i].t1));
    EXPECT_FALSE(s["tokens"].empty());
    for (const json& group : s["tokens"]) {
      const std::vector<std::string> keys = keys_of(group);
      EXPECT_TRUE(keys == (std::vector<std::string>{"text", "timestamps", "offsets", "id", "p", "t_dtw"}) ||
                  keys == (std::vector<std::string>{"text", "id", "p", "t_dtw"}))
          << group.dump();
      EXPECT_TRUE(group["id"].is_number_integer());
      EXPECT_GE(group["p"].get<double>(), 0.0);
      EXPECT_LE(group["p"].get<double>(), 1.0);
    }
  }
}

TEST(JsonRun, DiarizedStereoHasASpeakerPerSegment) {
  temp_dir dir;
  short_fixture(dir, "left.wav", "left.wav");
  const program_result r = whisper(dir.path(), {"-oj", "-di", "left.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  json doc;
  ASSERT_NO_THROW(doc = json::parse(file_text(dir / "left.wav.json")));
  ASSERT_FALSE(doc["transcription"].empty());
  for (const json& s : doc["transcription"]) {
    EXPECT_EQ(keys_of(s), (std::vector<std::string>{"timestamps", "offsets", "text", "speaker"}));
    const std::string speaker = s["speaker"];
    EXPECT_TRUE(speaker == "0" || speaker == "1" || speaker == "?") << speaker;
  }
  // The speech is on the left channel only.
  EXPECT_EQ(doc["transcription"][0]["speaker"], "0");
}

// Runs the program for `input` in `dir` with -owts, sources the script there
// with bash, and checks the video's length against the audio's.
void render_and_check(const temp_dir& dir, const std::string& input, const std::string& font) {
  const program_result r = whisper(dir.path(), {"-owts", "-fp", font, input});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string script = input + ".wts";
  EXPECT_NE(r.err.find("# output_wts: run 'source " + script + "' to generate karaoke video\n"), std::string::npos)
      << r.err;

  program_run source;
  source.args = {"/bin/bash", "--norc", "-c", "source \"$1\"", "bash", script};
  source.working_dir = dir.path();
  const program_result s = run_program(source);
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.out, "Your video has been saved to " + input + ".mp4\n  ffplay " + input + ".mp4\n");

  const double audio = seconds_of(dir / input, "a:0");
  const double video = seconds_of(dir / (input + ".mp4"), "v:0");
  EXPECT_GT(audio, 1.5);
  // The picture lasts (samples + 1000) / 16000 s, whole frames at 25 per second.
  EXPECT_NEAR(video, audio + 0.0625, 0.05) << "audio " << audio << " s, video " << video << " s";
}

TEST(KaraokeRun, ScriptRendersAVideoOfTheAudiosLength) {
  temp_dir dir;
  short_fixture(dir, "speech.wav", "talk.wav");
  render_and_check(dir, "talk.wav", kFont);
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"talk.wav", "talk.wav.wts", "talk.wav.mp4"}));
}

// Nothing in a name may run: sourcing its script in an empty directory
// leaves the input, the script and the video, and nothing else.
TEST(KaraokeRun, HostileNamesRenderAndRunNothingElse) {
  const std::string input = "it's a \"$HOME\" `touch tick` $(touch dollar) ;touch semi: -x.wav";
  temp_dir dir;
  short_fixture(dir, "speech.wav", input);

  // The font, too, under a name with quotes, a colon, a comma and a bracket.
  temp_dir fonts;
  const std::string font = fonts / "Deja 'Vu' \"$x\" `y`:[b],c.ttf";
  std::filesystem::copy_file(kFont, font);

  render_and_check(dir, input, font);
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{input, input + ".wts", input + ".mp4"}));
  EXPECT_EQ(listing(fonts.path()), (std::set<std::string>{std::filesystem::path(font).filename().string()}));
}

TEST(KaraokeRun, MissingFontFailsTheInput) {
  temp_dir dir;
  short_fixture(dir, "speech.wav", "talk.wav");
  const std::string font = dir / "no font.ttf";
  const program_result r = whisper(dir.path(), {"-owts", "-otxt", "-fp", font, "talk.wav"});
  EXPECT_EQ(r.status, 11);
  EXPECT_NE(r.err.find("output_wts: saving output to 'talk.wav.wts'\n"
                       "output_wts: font not found at '" + font + "', please specify a monospace font with -fp\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("# output_wts: run"), std::string::npos) << r.err;
  const std::string summary = "error: 1 input file(s) failed\n";
  ASSERT_GE(r.err.size(), summary.size());
  EXPECT_EQ(r.err.substr(r.err.size() - summary.size()), summary) << r.err;
  EXPECT_EQ(file_text(dir / "talk.wav.wts"), "");
  EXPECT_NE(file_text(dir / "talk.wav.txt"), "<missing>");
}

// One frame of white text drawn by drawtext at the top left, as raw grey
// bytes; `filter_text` is the part after "drawtext=fontfile='F':" and is put
// in the double-quoted word of a bash command, as in the script.
std::string drawn_frame(const temp_dir& dir, const std::string& font, const std::string& filter_text) {
  const std::string out = dir / "frame.gray";
  std::filesystem::remove(out);
  const std::string command =
      "ffmpeg -v error -f lavfi -i color=size=480x40:duration=0.04:rate=25:color=black -vf \"drawtext=fontfile='" +
      filter_option_value(font) + "':fontsize=24:fontcolor=white:x=0:y=0:" + filter_text +
      "\" -frames:v 1 -f rawvideo -pix_fmt gray -y " + shell_word(out);
  program_run run;
  run.args = {"/bin/bash", "--norc", "-c", command};
  const program_result r = run_program(run);
  EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
  return file_text(out);
}

// What the script's escaping makes drawtext draw is the word itself: the
// same picture as drawtext reading the word unexpanded from a file.
TEST(KaraokeEscaping, DrawtextDrawsWordsAsTheyAre) {
  temp_dir dir;
  const std::string words_file = dir / "word.txt";
  const std::string words[] = {"50%", "10:30", "a\\b", "\\", "$HOME `id` \"q\"", "[a],b;c", "%{pts}", "x\\:y\\%z"};
  for (const std::string& word : words) {
    SCOPED_TRACE(word);
    write_file(words_file, word);
    const std::string reference = drawn_frame(dir, kFont, "expansion=none:textfile=" + words_file);
    const std::string escaped = drawn_frame(dir, kFont, "text='" + drawtext_token_text(word) + "'");
    ASSERT_FALSE(reference.empty());
    EXPECT_TRUE(escaped == reference);
  }
  // The comparison tells words apart.
  write_file(words_file, "50");
  EXPECT_FALSE(drawn_frame(dir, kFont, "expansion=none:textfile=" + words_file) ==
               drawn_frame(dir, kFont, "text='" + drawtext_token_text("50%") + "'"));
}

}  // namespace

// The karaoke script, byte for byte over results chosen through the stand-in
// of the library's result queries; the font check, the messages and the
// failure it counts as.

#include "output_wts.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "testing/memory_stream.h"
#include "testing/temp_dir.h"
#include "testing/whisper_results_stand_in.h"
#include "transcript_writers.h"

namespace {

using channel_buffers = std::vector<std::vector<float>>;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

const char kFont[] = "/fonts/mono.ttf";
// The filter of one text, as the script writes it.
std::string drawtext(const std::string& color, const std::string& place, const std::string& text,
                     const std::string& from, const std::string& to, const std::string& font = kFont) {
  return "drawtext=fontfile='" + font + "':fontsize=24:fontcolor=" + color + ":" + place + ":text='" + text +
         "':enable='between(t," + from + "," + to + ")'";
}
const std::string kCenter = "x=(w-text_w)/2:y=h/2";
const std::string kRight = "x=(w-text_w)/2+8:y=h/2";
const std::string kBelow = "x=(w-text_w)/2+8:y=h/2+16";

std::string script(const std::string& input_word, const std::string& duration, const std::string& chain,
                   const std::string& echo_name) {
  return "#!/bin/bash\n\nffmpeg -i " + input_word + " -f lavfi -i color=size=1200x120:duration=" + duration +
         ":rate=25:color=black -vf \"" + chain + "\" -c:v libx264 -pix_fmt yuv420p -y " +
         (input_word[0] == '\'' ? input_word.substr(0, input_word.size() - 1) + ".mp4'" : input_word + ".mp4") +
         "\n\n\necho \"Your video has been saved to " + echo_name + ".mp4\"\n\necho \"  ffplay " + echo_name +
         ".mp4\"\n\n";
}

stand_in_result no_segments() { return stand_in_result{}; }

// 0-1.5 s: " Hi" then "'s", framed by special tokens.
stand_in_result hi_s() {
  stand_in_result r;
  r.segments = {{0,
                 150,
                 " Hi's",
                 {{50363, "[_BEG_]", 1.0f, 0, 0},
                  {100, " Hi", 0.5f, 0, 50},
                  {101, "'s", 0.5f, 50, 150},
                  {50256, "[_EOT_]", 1.0f, 150, 150}}}};
  return r;
}

// Three segments: one of special tokens only, one without tokens, one far
// past the start with shell and ffmpeg specials.
stand_in_result specials() {
  stand_in_result r;
  r.segments = {
      {150, 300, "", {{50363, "[_BEG_]", 1.0f, 150, 150}, {50256, "[_EOT_]", 1.0f, 300, 300}}},
      {300, 450, "", {}},
      {1234567,
       1234600,
       " $`\"\\50%:",
       {{102, " $`\"", 0.5f, 1234567, 1234580}, {103, "\\50%:", 0.5f, 1234580, 1234600}}},
  };
  return r;
}

// 0-1.5 s on channel 1: " a" and "é" (two bytes).
stand_in_result two_bytes() {
  stand_in_result r;
  r.segments = {{0, 150, " aé", {{100, " a", 0.5f, 0, 100}, {104, "é", 0.5f, 100, 150}}}};
  return r;
}

channel_buffers right_channel() {
  channel_buffers ch(2, std::vector<float>(32000, 0.0f));
  for (float& s : ch[1]) s = 0.5f;
  return ch;
}

struct wts_case {
  const char* name;
  stand_in_result (*result)();
  std::function<void(whisper_params&)> set;
  bool two_channels;
  std::string input;
  size_t n_samples;
  std::string expected;
};

// `n` blanks as the script writes them: a backslash and a space each.
std::string blanks(int n) {
  std::string b;
  for (int k = 0; k < n; k++) b += "\\ ";
  return b;
}

const char kHostileFont[] = "/f/a 'b':c.ttf";
// kHostileFont as it stands between fontfile=' and '.
const char kHostileFontQuoted[] = "/f/a \\\\'\\\\''b\\\\'\\\\''\\\\:c.ttf";

std::vector<wts_case> wts_cases() {
  const auto font = [](whisper_params& p) { p.font_path = kFont; };
  const auto diarize = [](whisper_params& p) {
    p.font_path = kFont;
    p.diarize = true;
  };
  return {
      {"no segments: empty chain, default font", no_segments, [](whisper_params&) {}, false, "talk.wav", 160000,
       script("talk.wav", "10.0625", "", "talk.wav")},
      {"one segment: marker, line, highlight and underline per word", hi_s, font, false, "talk.wav", 24000,
       script("talk.wav", "1.5625",
              drawtext("gray", kCenter, "", "0", "0") + "," +
                  drawtext("gray", kCenter, ">  Hi\xE2\x80\x99s", "0", "1.5") + "," +
                  drawtext("lightgreen", kRight, ">  Hi|" + blanks(2), "0", "0.5") + "," +
                  drawtext("lightgreen", kBelow, blanks(2) + "___" + blanks(2), "0", "0.5") + "," +
                  drawtext("lightgreen", kRight, "> " + blanks(3) + "\xE2\x80\x99s|", "0.5", "1.5") + "," +
                  drawtext("lightgreen", kBelow, blanks(5) + "__", "0.5", "1.5"),
              "talk.wav")},
      {"special-only and empty segments, long times, escapes", specials, font, false, "talk.wav", 0,
       script("talk.wav", "0.0625",
              drawtext("gray", kCenter, "", "1.5", "1.5") + "," + drawtext("gray", kCenter, "", "3", "3") + "," +
                  drawtext("gray", kCenter, "", "12345.7", "12345.7") + "," +
                  drawtext("gray", kCenter, ">  \\$\\`\\\"\\\\\\\\\\\\\\\\50\\\\\\\\%\\\\:", "12345.7", "12346") + "," +
                  drawtext("lightgreen", kRight, ">  \\$\\`\\\"|" + blanks(5), "12345.7", "12345.8") + "," +
                  drawtext("lightgreen", kBelow, blanks(2) + "____" + blanks(5), "12345.7", "12345.8") + "," +
                  drawtext("lightgreen", kRight, "> " + blanks(4) + "\\\\\\\\\\\\\\\\50\\\\\\\\%\\\\:|", "12345.8",
                           "12346") +
                  "," + drawtext("lightgreen", kBelow, blanks(6) + "_____", "12345.8", "12346"),
              "talk.wav")},
      {"diarize on stereo: label in front, eleven blanks under it", two_bytes, diarize, true, "talk.wav", 32000,
       script("talk.wav", "2.0625",
              drawtext("gray", kCenter, "", "0", "0") + "," +
                  drawtext("gray", kCenter, "(speaker 1)>  a\xC3\xA9", "0", "1.5") + "," +
                  drawtext("lightgreen", kRight, "(speaker 1)>  a|" + blanks(2), "0", "1") + "," +
                  drawtext("lightgreen", kBelow, blanks(13) + "__" + blanks(2), "0", "1") + "," +
                  drawtext("lightgreen", kRight, "(speaker 1)> " + blanks(2) + "\xC3\xA9|", "1", "1.5") + "," +
                  drawtext("lightgreen", kBelow, blanks(15) + "__", "1", "1.5"),
              "talk.wav")},
      {"diarize without two channels: no label", two_bytes, diarize, false, "talk.wav", 32000,
       script("talk.wav", "2.0625",
              drawtext("gray", kCenter, "", "0", "0") + "," + drawtext("gray", kCenter, ">  a\xC3\xA9", "0", "1.5") +
                  "," + drawtext("lightgreen", kRight, ">  a|" + blanks(2), "0", "1") + "," +
                  drawtext("lightgreen", kBelow, blanks(2) + "__" + blanks(2), "0", "1") + "," +
                  drawtext("lightgreen", kRight, "> " + blanks(2) + "\xC3\xA9|", "1", "1.5") + "," +
                  drawtext("lightgreen", kBelow, blanks(4) + "__", "1", "1.5"),
              "talk.wav")},
      {"outside names quoted for bash and ffmpeg", no_segments, [](whisper_params& p) { p.font_path = kHostileFont; },
       false, "my 'talk' $(touch x) `id`.wav", 16000,
       script("'my '\\''talk'\\'' $(touch x) `id`.wav'", "1.0625", "", "my 'talk' \\$(touch x) \\`id\\`.wav")},
      {"a name ffmpeg would read as an option; a font path with quotes and a colon", hi_s,
       [](whisper_params& p) { p.font_path = kHostileFont; }, false, "-talk.wav", 24000,
       script(
           "file:-talk.wav", "1.5625",
           drawtext("gray", kCenter, "", "0", "0", kHostileFontQuoted) + "," +
               drawtext("gray", kCenter, ">  Hi\xE2\x80\x99s", "0", "1.5", kHostileFontQuoted) + "," +
               drawtext("lightgreen", kRight, ">  Hi|" + blanks(2), "0", "0.5", kHostileFontQuoted) + "," +
               drawtext("lightgreen", kBelow, blanks(2) + "___" + blanks(2), "0", "0.5", kHostileFontQuoted) + "," +
               drawtext("lightgreen", kRight, "> " + blanks(3) + "\xE2\x80\x99s|", "0.5", "1.5", kHostileFontQuoted) +
               "," + drawtext("lightgreen", kBelow, blanks(5) + "__", "0.5", "1.5", kHostileFontQuoted),
           "-talk.wav")},
  };
}

std::string write_script(const wts_case& c) {
  const stand_in_result result = c.result();
  whisper_params params;
  c.set(params);
  memory_stream out;
  write_karaoke_script(stand_in_context(result), out.file(), params,
                       c.two_channels ? right_channel() : channel_buffers{}, c.input, karaoke_duration(c.n_samples));
  return out.text();
}

TEST(WriteKaraokeScript, Scripts) {
  for (const wts_case& c : wts_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_script(c), c.expected);
  }
}

TEST(KaraokeDuration, Samples) {
  EXPECT_EQ(karaoke_duration(160000), 10.0625f);
  EXPECT_EQ(karaoke_duration(0), 0.0625f);
  EXPECT_EQ(karaoke_duration(15000), 1.0f);
}

// A font that exists: this test's own source would do, but a file made here
// keeps the test independent of the working directory.
std::string make_font(const temp_dir& dir) {
  const std::string path = dir / "font.ttf";
  write_file(path, "not really a font");
  return path;
}

TEST(OutputWts, WritesClosesAndTellsHowToRun) {
  temp_dir dir;
  const stand_in_result result = hi_s();
  whisper_params params;
  params.font_path = make_font(dir);
  fout_factory fout("", dir / "talk.wav");
  CaptureStderr();
  ASSERT_TRUE(fout.open(".wts", "output_wts"));
  EXPECT_TRUE(output_wts(stand_in_context(result), fout, params, {}, "talk.wav", 1.5f));
  const std::string script_path = dir / "talk.wav.wts";
  EXPECT_EQ(GetCapturedStderr(), "output_wts: saving output to '" + script_path + "'\n" + "# output_wts: run 'source " +
                                     script_path + "' to generate karaoke video\n");
  // Complete on disk before the hint, and the opener has nothing open.
  EXPECT_EQ(fout.stream, nullptr);
  memory_stream expected;
  write_karaoke_script(stand_in_context(result), expected.file(), params, {}, "talk.wav", 1.5f);
  EXPECT_EQ(file_text(script_path), expected.text());
  EXPECT_FALSE(fout.write_failed);
}

TEST(OutputWts, MissingFontWritesNothing) {
  temp_dir dir;
  const stand_in_result result = hi_s();
  whisper_params params;
  params.font_path = dir / "no such font.ttf";
  fout_factory fout("", dir / "talk.wav");
  CaptureStderr();
  ASSERT_TRUE(fout.open(".wts", "output_wts"));
  EXPECT_FALSE(output_wts(stand_in_context(result), fout, params, {}, "talk.wav", 1.5f));
  fout.close();
  EXPECT_EQ(GetCapturedStderr(), "output_wts: saving output to '" + (dir / "talk.wav.wts") + "'\n" +
                                     "output_wts: font not found at '" + params.font_path +
                                     "', please specify a monospace font with -fp\n");
  EXPECT_EQ(file_text(dir / "talk.wav.wts"), "");
}

// Through the table of formats: the script fourth, the JSON sixth, and a
// missing font fails the input.
TEST(WriteTranscripts, KaraokeAndJsonInTheirPlaces) {
  temp_dir dir;
  const std::string base = dir / "talk.wav";
  const stand_in_result result = hi_s();
  whisper_params params;
  params.output_srt = params.output_wts = params.output_csv = params.output_json = params.output_lrc = true;
  params.font_path = make_font(dir);
  const channel_buffers channels;
  const transcript_job job{stand_in_context(result), params, channels, base, 24000};

  fout_factory fout("", base);
  CaptureStderr();
  write_transcripts(job, fout);
  EXPECT_EQ(GetCapturedStderr(),
            "output_srt: saving output to '" + base + ".srt'\n" + "output_wts: saving output to '" + base + ".wts'\n" +
                "# output_wts: run 'source " + base + ".wts' to generate karaoke video\n" +
                "output_csv: saving output to '" + base + ".csv'\n" + "output_json: saving output to '" + base +
                ".json'\n" + "output_lrc: saving output to '" + base + ".lrc'\n");
  EXPECT_EQ(file_text(base + ".wts").substr(0, 13), "#!/bin/bash\n\n");
  const std::string json_text = file_text(base + ".json");
  EXPECT_EQ(json_text.substr(0, 2), "{\n");
  EXPECT_EQ(json_text.substr(json_text.size() - 5), "\t]\n}\n");
  EXPECT_TRUE(nlohmann::json::accept(json_text)) << json_text;
  EXPECT_FALSE(fout.open_failed);
  EXPECT_FALSE(fout.write_failed);
}

TEST(WriteTranscripts, MissingFontFailsTheInput) {
  temp_dir dir;
  const std::string base = dir / "talk.wav";
  const stand_in_result result = hi_s();
  whisper_params params;
  params.output_wts = params.output_txt = true;
  params.font_path = dir / "missing.ttf";
  const channel_buffers channels;
  const transcript_job job{stand_in_context(result), params, channels, base, 24000};

  fout_factory fout("", base);
  CaptureStderr();
  write_transcripts(job, fout);
  EXPECT_EQ(GetCapturedStderr(),
            "output_txt: saving output to '" + base + ".txt'\n" + "output_wts: saving output to '" + base + ".wts'\n" +
                "output_wts: font not found at '" + params.font_path + "', please specify a monospace font with -fp\n");
  EXPECT_EQ(file_text(base + ".wts"), "");
  EXPECT_EQ(file_text(base + ".txt"), "Hi's\n");
  EXPECT_TRUE(fout.write_failed);
}

}  // namespace

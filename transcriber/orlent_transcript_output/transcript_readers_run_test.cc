// The transcript files as other programs read them: each text format with
// times (WebVTT, SubRip, CSV, LRC, JSON) is read by an independent reader of
// that format (npm packages pinned in tools/transcript-readers; the WebVTT
// one is the W3C validator's parser), on several-segment transcripts of the
// real program. Every WebVTT file must validate, and the formats must agree
// on the number, order and times of the cues.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace {

const std::string kBin = ORLENT_WHISPER_BIN;
const std::string kModel = std::string(ORLENT_MODEL_DIR) + "/small-en.bin";
const std::string kFixtures = ORLENT_FIXTURE_DIR;
const std::string kReaders = ORLENT_TRANSCRIPT_READERS;

using cues = std::vector<std::vector<int64_t>>;

TEST(TranscriptReaders, FormatsValidateAndAgreeOnTheCues) {
  // -ml 1 splits at every token and gives segments that end where they
  // start; -ml 12 gives ordinary several-word segments; -di adds labels.
  const std::vector<std::vector<std::string>> runs = {
      {"-ml", "1", kFixtures + "/speech.wav"},
      {"-ml", "12", kFixtures + "/speech.opus"},
      {"-ml", "12", "-di", kFixtures + "/left.wav"},
  };
  for (const auto& args : runs) {
    const std::string what = args[0] + " " + args[1] + " " + args[2];
    temp_dir dir;
    const std::string base = dir / "talk";
    program_run run;
    run.args = {kBin, "-m", kModel, "-nf", "-np", "-t", "2", "-ovtt", "-osrt", "-ocsv", "-olrc", "-oj", "-of", base};
    run.args.insert(run.args.end(), args.begin(), args.end());
    const program_result r = run_program(run);
    ASSERT_EQ(r.status, 0) << what << ": " << r.err;

    program_run read;
    read.args = {ORLENT_NODE, kReaders + "/read-transcripts.js", base};
    const program_result readers = run_program(read);
    ASSERT_EQ(readers.status, 0) << what << ": " << readers.err;
    const nlohmann::json formats = nlohmann::json::parse(readers.out);

    for (const char* format : {"vtt", "srt", "csv", "lrc", "json"}) {
      ASSERT_TRUE(formats.contains(format)) << what << ": " << format;
      EXPECT_EQ(formats[format]["complaints"], nlohmann::json::array()) << what << ": " << format;
    }
    // The JSON offsets are the library's segment times, unchanged.
    const cues segments = formats["json"]["cues"].get<cues>();
    ASSERT_GE(segments.size(), 2u) << what;
    const cues vtt = formats["vtt"]["cues"].get<cues>();
    const cues srt = formats["srt"]["cues"].get<cues>();
    const cues csv = formats["csv"]["cues"].get<cues>();
    const cues lrc = formats["lrc"]["cues"].get<cues>();
    ASSERT_EQ(vtt.size(), segments.size()) << what;
    ASSERT_EQ(srt.size(), segments.size()) << what;
    ASSERT_EQ(csv.size(), segments.size()) << what;
    ASSERT_EQ(lrc.size(), segments.size()) << what;
    cues expected_vtt;
    for (size_t i = 0; i < segments.size(); i++) {
      const int64_t from = segments[i][0], to = segments[i][1];
      if (i > 0) {
        EXPECT_LE(segments[i - 1][0], from) << what << ": cue " << i;
      }
      // WebVTT and SubRip end a cue 10 ms after its start at the earliest.
      const std::vector<int64_t> cue = {from, to > from ? to : from + 10};
      expected_vtt.push_back(cue);
      EXPECT_EQ(srt[i], cue) << what << ": cue " << i;
      EXPECT_EQ(csv[i], segments[i]) << what << ": cue " << i;
      EXPECT_EQ(lrc[i], std::vector<int64_t>{from}) << what << ": cue " << i;
    }
    // The W3C parser puts cues that start together in text-track order (by
    // their ends), so WebVTT is compared with the order of starts only.
    auto by_time = [](cues c) {
      std::stable_sort(c.begin(), c.end());
      return c;
    };
    EXPECT_EQ(by_time(vtt), by_time(expected_vtt)) << what;
    for (size_t i = 1; i < vtt.size(); i++) EXPECT_LE(vtt[i - 1][0], vtt[i][0]) << what << ": cue " << i;
  }
}

}  // namespace

// The run of every requested writer through the opener: which files appear,
// in which order, with which messages; over the stand-in's results.

#include "transcript_writers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/temp_dir.h"
#include "testing/whisper_results_stand_in.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

stand_in_result one_segment() {
  stand_in_result r;
  r.segments = {{150, 300, " Hi \"you\".", {{100, " Hi", 0.5f}, {50256, "[_EOT_]", 1.0f}}}};
  return r;
}

const char kTxt[] = "Hi \"you\".\n";
const char kVtt[] = "WEBVTT\n\n00:00:01.500 --> 00:00:03.000\n Hi \"you\".\n\n";
const char kSrt[] = "1\n00:00:01,500 --> 00:00:03,000\n Hi \"you\".\n\n";
const char kCsv[] = "start,end,text\n1500,3000,\" Hi \"\"you\"\".\"\n";
const char kLrc[] = "[by:whisper.cpp]\n[00:01.50] Hi \"you\".\n";
const char kScore[] = " Hi\t0.5\n[_EOT_]\t1\n";

void all_plain_formats(whisper_params& params) {
  params.output_txt = params.output_vtt = params.output_srt = true;
  params.output_csv = params.output_lrc = params.log_score = true;
}

TEST(WriteTranscripts, EveryPlainFormatInOrder) {
  temp_dir dir;
  const std::string base = dir / "talk.wav";
  const stand_in_result result = one_segment();
  whisper_params params;
  all_plain_formats(params);
  const std::vector<std::vector<float>> channels;
  const std::string input = base;
  const transcript_job job{stand_in_context(result), params, channels, input, 48000};

  fout_factory fout("", input);
  CaptureStderr();
  write_transcripts(job, fout);
  EXPECT_EQ(GetCapturedStderr(), "output_txt: saving output to '" + base + ".txt'\n" +
                                     "output_vtt: saving output to '" + base + ".vtt'\n" +
                                     "output_srt: saving output to '" + base + ".srt'\n" +
                                     "output_csv: saving output to '" + base + ".csv'\n" +
                                     "output_lrc: saving output to '" + base + ".lrc'\n" +
                                     "output_score: saving output to '" + base + ".score.txt'\n");
  // Every transcript is complete as soon as write_transcripts returns.
  EXPECT_EQ(file_text(base + ".txt"), kTxt);
  EXPECT_EQ(file_text(base + ".vtt"), kVtt);
  EXPECT_EQ(file_text(base + ".srt"), kSrt);
  EXPECT_EQ(file_text(base + ".csv"), kCsv);
  EXPECT_EQ(file_text(base + ".lrc"), kLrc);
  EXPECT_EQ(file_text(base + ".score.txt"), kScore);
  EXPECT_FALSE(fout.open_failed);
  EXPECT_FALSE(fout.write_failed);
}

TEST(WriteTranscripts, OnlyRequestedFormats) {
  temp_dir dir;
  const std::string base = dir / "out";
  const stand_in_result result = one_segment();
  whisper_params params;
  params.output_lrc = true;
  params.output_vtt = true;
  const std::vector<std::vector<float>> channels;
  const std::string input = "talk.wav";
  const transcript_job job{stand_in_context(result), params, channels, input, 48000};

  fout_factory fout(base, input);
  CaptureStderr();
  write_transcripts(job, fout);
  EXPECT_EQ(GetCapturedStderr(), "output_vtt: saving output to '" + base + ".vtt'\n" +
                                     "output_lrc: saving output to '" + base + ".lrc'\n");
  EXPECT_EQ(file_text(base + ".vtt"), kVtt);
  EXPECT_EQ(file_text(base + ".lrc"), kLrc);
  EXPECT_EQ(file_text(base + ".txt"), "<missing>");
  EXPECT_EQ(file_text(base + ".srt"), "<missing>");
}

TEST(WriteTranscripts, StandardOutputTakesTheFirstInTableOrder) {
  const stand_in_result result = one_segment();
  whisper_params params;
  params.log_score = true;  // asked for first on a command line, but last in order
  params.output_srt = true;
  params.output_csv = true;
  const std::vector<std::vector<float>> channels;
  const std::string input = "talk.wav";
  const transcript_job job{stand_in_context(result), params, channels, input, 48000};

  fout_factory fout("-", input);
  CaptureStdout();
  CaptureStderr();
  write_transcripts(job, fout);
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(GetCapturedStdout(), kSrt);
  EXPECT_EQ(err,
            "warning: Not appending multiple file formats to stdout\n"
            "warning: Not appending multiple file formats to stdout\n");
  EXPECT_FALSE(fout.open_failed);
  EXPECT_FALSE(fout.write_failed);
}

// Error cases.
TEST(WriteTranscripts, MissingDirectoryFailsEachFormat) {
  temp_dir dir;
  const std::string base = dir / "no/such/dir/talk.wav";
  const stand_in_result result = one_segment();
  whisper_params params;
  params.output_txt = true;
  params.output_csv = true;
  const std::vector<std::vector<float>> channels;
  const std::string input = base;
  const transcript_job job{stand_in_context(result), params, channels, input, 48000};

  fout_factory fout("", input);
  CaptureStderr();
  write_transcripts(job, fout);
  EXPECT_EQ(GetCapturedStderr(), "open: failed to open '" + base + ".txt' for writing\n" +
                                     "open: failed to open '" + base + ".csv' for writing\n");
  EXPECT_TRUE(fout.open_failed);
  EXPECT_FALSE(fout.write_failed);
}

TEST(WriteTranscripts, FullDiskFailsThatFormatOnly) {
  temp_dir dir;
  const std::string base = dir / "talk.wav";
  ASSERT_EQ(symlink("/dev/full", (base + ".srt").c_str()), 0);
  const stand_in_result result = one_segment();
  whisper_params params;
  params.output_txt = true;
  params.output_srt = true;
  params.output_lrc = true;
  const std::vector<std::vector<float>> channels;
  const std::string input = base;
  const transcript_job job{stand_in_context(result), params, channels, input, 48000};

  fout_factory fout("", input);
  CaptureStderr();
  write_transcripts(job, fout);
  EXPECT_EQ(GetCapturedStderr(), "output_txt: saving output to '" + base + ".txt'\n" +
                                     "output_srt: saving output to '" + base + ".srt'\n" +
                                     "error: failed to write '" + base + ".srt'\n" +
                                     "output_lrc: saving output to '" + base + ".lrc'\n");
  EXPECT_EQ(file_text(base + ".txt"), kTxt);
  EXPECT_EQ(file_text(base + ".lrc"), kLrc);
  EXPECT_TRUE(fout.write_failed);
  EXPECT_FALSE(fout.open_failed);
}

TEST(WriteTranscripts, FullDiskOnTheLastFormatCountsBeforeTheFactoryGoes) {
  temp_dir dir;
  const std::string base = dir / "talk.wav";
  ASSERT_EQ(symlink("/dev/full", (base + ".lrc").c_str()), 0);
  const stand_in_result result = one_segment();
  whisper_params params;
  params.output_txt = true;
  params.output_lrc = true;
  const std::vector<std::vector<float>> channels;
  const std::string input = base;
  const transcript_job job{stand_in_context(result), params, channels, input, 48000};

  fout_factory fout("", input);
  CaptureStderr();
  write_transcripts(job, fout);
  // The driver reads the flags right after the writers, while the factory
  // still exists.
  EXPECT_EQ(GetCapturedStderr(), "output_txt: saving output to '" + base + ".txt'\n" +
                                     "output_lrc: saving output to '" + base + ".lrc'\n" +
                                     "error: failed to write '" + base + ".lrc'\n");
  EXPECT_TRUE(fout.write_failed);
  EXPECT_EQ(fout.stream, nullptr);
}

}  // namespace

// The six plain writers, byte for byte, over results chosen through the
// stand-in of the library's result queries.

#include "plain_writers.h"

#include <gtest/gtest.h>

#include <functional>

#include "testing/memory_stream.h"
#include "testing/whisper_results_stand_in.h"

namespace {

using writer = void (*)(whisper_context*, FILE*, const whisper_params&, const channel_buffers&);

// Segments: 1.5-3 s " Hello." (left channel loud), 3-4.5 s with quotes and a
// comma (right channel loud), 4.5-6 s "\tTabbed" (both channels alike).
stand_in_result three_segments() {
  stand_in_result r;
  r.segments = {
      {150, 300, " Hello.", {{50363, "[_BEG_]", 1.0f}, {100, " Hello", 0.5f}, {101, ".", 0.987654f}}},
      {300, 450, " He said \"hi\", then \"bye\".", {{102, " He", 0.000012345f}}},
      {450, 600, "\tTabbed", {}},
  };
  return r;
}

// A segment past an hour: 1 h 2 min 5 s to 1 h 2 min 6.5 s.
stand_in_result past_an_hour() {
  stand_in_result r;
  r.segments = {{372500, 372650, " Late.", {{100, " Late", 1.0f}, {50256, "[_EOT_]", 0.25f}}}};
  return r;
}

stand_in_result no_segments() { return stand_in_result{}; }

// Segments that end where they start, as -ml splits can give, between
// ordinary ones.
stand_in_result zero_length() {
  stand_in_result r;
  r.segments = {{100, 100, " A", {}}, {100, 250, " B", {}}, {250, 250, " C", {}}};
  return r;
}

// 6 s of stereo matching three_segments().
channel_buffers stereo() {
  channel_buffers ch(2, std::vector<float>(96000, 0.0f));
  for (size_t i = 24000; i < 48000; i++) ch[0][i] = 0.5f;
  for (size_t i = 48000; i < 72000; i++) ch[1][i] = 0.5f;
  for (size_t i = 72000; i < 96000; i++) ch[0][i] = ch[1][i] = 0.25f;
  return ch;
}

struct writer_case {
  const char* name;
  writer write;
  stand_in_result (*result)();
  std::function<void(whisper_params&)> set;
  bool two_channels;
  std::string expected;
};

const auto kDefaults = [](whisper_params&) {};
const auto kDiarize = [](whisper_params& p) { p.diarize = true; };

std::vector<writer_case> writer_cases() {
  return {
      // Plain text.
      {"txt: no segments", output_txt, no_segments, kDefaults, false, ""},
      {"txt: leading blanks dropped", output_txt, three_segments, kDefaults, false,
       "Hello.\nHe said \"hi\", then \"bye\".\nTabbed\n"},
      {"txt: labels keep the text whole", output_txt, three_segments, kDiarize, true,
       "(speaker 0) Hello.\n(speaker 1) He said \"hi\", then \"bye\".\n(speaker ?)\tTabbed\n"},
      {"txt: diarize without two channels", output_txt, three_segments, kDiarize, false,
       "Hello.\nHe said \"hi\", then \"bye\".\nTabbed\n"},
      {"txt: two channels without diarize", output_txt, three_segments, kDefaults, true,
       "Hello.\nHe said \"hi\", then \"bye\".\nTabbed\n"},

      // WebVTT.
      {"vtt: no segments", output_vtt, no_segments, kDefaults, false, "WEBVTT\n\n"},
      {"vtt: cues", output_vtt, three_segments, kDefaults, false,
       "WEBVTT\n\n"
       "00:00:01.500 --> 00:00:03.000\n Hello.\n\n"
       "00:00:03.000 --> 00:00:04.500\n He said \"hi\", then \"bye\".\n\n"
       "00:00:04.500 --> 00:00:06.000\n\tTabbed\n\n"},
      {"vtt: voice tags", output_vtt, three_segments, kDiarize, true,
       "WEBVTT\n\n"
       "00:00:01.500 --> 00:00:03.000\n<v Speaker0> Hello.\n\n"
       "00:00:03.000 --> 00:00:04.500\n<v Speaker1> He said \"hi\", then \"bye\".\n\n"
       "00:00:04.500 --> 00:00:06.000\n<v Speaker?>\tTabbed\n\n"},
      {"vtt: past an hour", output_vtt, past_an_hour, kDefaults, false,
       "WEBVTT\n\n01:02:05.000 --> 01:02:06.500\n Late.\n\n"},

      // SubRip.
      {"vtt: a cue ending where it starts ends 10 ms later", output_vtt, zero_length, kDefaults, false,
       "WEBVTT\n\n00:00:01.000 --> 00:00:01.010\n A\n\n00:00:01.000 --> 00:00:02.500\n B\n\n"
       "00:00:02.500 --> 00:00:02.510\n C\n\n"},
      {"srt: no segments", output_srt, no_segments, kDefaults, false, ""},
      {"srt: entries", output_srt, three_segments, kDefaults, false,
       "1\n00:00:01,500 --> 00:00:03,000\n Hello.\n\n"
       "2\n00:00:03,000 --> 00:00:04,500\n He said \"hi\", then \"bye\".\n\n"
       "3\n00:00:04,500 --> 00:00:06,000\n\tTabbed\n\n"},
      {"srt: -on 10 numbers from 11", output_srt, three_segments, [](whisper_params& p) { p.offset_n = 10; }, false,
       "11\n00:00:01,500 --> 00:00:03,000\n Hello.\n\n"
       "12\n00:00:03,000 --> 00:00:04,500\n He said \"hi\", then \"bye\".\n\n"
       "13\n00:00:04,500 --> 00:00:06,000\n\tTabbed\n\n"},
      {"srt: negative -on", output_srt, past_an_hour, [](whisper_params& p) { p.offset_n = -3; }, false,
       "-2\n01:02:05,000 --> 01:02:06,500\n Late.\n\n"},
      {"srt: labels", output_srt, three_segments, kDiarize, true,
       "1\n00:00:01,500 --> 00:00:03,000\n(speaker 0) Hello.\n\n"
       "2\n00:00:03,000 --> 00:00:04,500\n(speaker 1) He said \"hi\", then \"bye\".\n\n"
       "3\n00:00:04,500 --> 00:00:06,000\n(speaker ?)\tTabbed\n\n"},

      {"srt: an entry ending where it starts ends 10 ms later", output_srt, zero_length, kDefaults, false,
       "1\n00:00:01,000 --> 00:00:01,010\n A\n\n2\n00:00:01,000 --> 00:00:02,500\n B\n\n"
       "3\n00:00:02,500 --> 00:00:02,510\n C\n\n"},
      // Other formats keep the times as they are.
      {"csv: zero-length rows as they are", output_csv, zero_length, kDefaults, false,
       "start,end,text\n1000,1000,\" A\"\n1000,2500,\" B\"\n2500,2500,\" C\"\n"},

      // CSV.
      {"csv: no segments", output_csv, no_segments, kDefaults, false, "start,end,text\n"},
      {"csv: no segments, diarized", output_csv, no_segments, kDiarize, true, "start,end,speaker,text\n"},
      {"csv: rows", output_csv, three_segments, kDefaults, false,
       "start,end,text\n"
       "1500,3000,\" Hello.\"\n"
       "3000,4500,\" He said \"\"hi\"\", then \"\"bye\"\".\"\n"
       "4500,6000,\"\tTabbed\"\n"},
      {"csv: speaker column", output_csv, three_segments, kDiarize, true,
       "start,end,speaker,text\n"
       "1500,3000,0,\" Hello.\"\n"
       "3000,4500,1,\" He said \"\"hi\"\", then \"\"bye\"\".\"\n"
       "4500,6000,?,\"\tTabbed\"\n"},
      {"csv: diarize without two channels", output_csv, past_an_hour, kDiarize, false,
       "start,end,text\n3725000,3726500,\" Late.\"\n"},

      // LRC.
      {"lrc: no segments", output_lrc, no_segments, kDefaults, false, "[by:whisper.cpp]\n"},
      {"lrc: lines", output_lrc, three_segments, kDefaults, false,
       "[by:whisper.cpp]\n"
       "[00:01.50] Hello.\n"
       "[00:03.00] He said \"hi\", then \"bye\".\n"
       "[00:04.50]\tTabbed\n"},
      {"lrc: labels", output_lrc, three_segments, kDiarize, true,
       "[by:whisper.cpp]\n"
       "[00:01.50](speaker 0) Hello.\n"
       "[00:03.00](speaker 1) He said \"hi\", then \"bye\".\n"
       "[00:04.50](speaker ?)\tTabbed\n"},
      {"lrc: minutes past an hour", output_lrc, past_an_hour, kDefaults, false, "[by:whisper.cpp]\n[62:05.00] Late.\n"},

      // Token scores.
      {"score: no segments", output_score, no_segments, kDefaults, false, ""},
      {"score: every token", output_score, three_segments, kDefaults, false,
       "[_BEG_]\t1\n Hello\t0.5\n.\t0.987654\n He\t1.2345e-05\n"},
      {"score: special tokens too", output_score, past_an_hour, kDiarize, true, " Late\t1\n[_EOT_]\t0.25\n"},
  };
}

TEST(PlainWriters, Table) {
  for (const writer_case& c : writer_cases()) {
    const stand_in_result result = c.result();
    whisper_params params;
    c.set(params);
    const channel_buffers channels = c.two_channels ? stereo() : channel_buffers();
    memory_stream out;
    c.write(stand_in_context(result), out.file(), params, channels);
    EXPECT_EQ(out.text(), c.expected) << c.name;
  }
}

}  // namespace

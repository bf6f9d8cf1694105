#include "segment_printer.h"

#include <gtest/gtest.h>

#include <functional>

#include "testing/memory_stream.h"
#include "testing/whisper_results_stand_in.h"

namespace {

const whisper_token kEot = 50256;
const whisper_token kBeg = 50363;  // a timestamp token: special

const char kRed[] = "\033[38;5;160m";     // index 0
const char kOrange[] = "\033[38;5;208m";  // index 2
const char kLime[] = "\033[38;5;114m";    // index 5
const char kGreen[] = "\033[38;5;71m";    // index 6
const char kReverse[] = "\033[7m";
const char kUnderline[] = "\033[4m";
const char kDim[] = "\033[2m";
const char kReset[] = "\033[0m";

// Two segments: 0 to 1.5 s " Hello there." and 1.5 to 3 s " Bye.", the first
// with a speaker turn after it.
stand_in_result two_segments() {
  stand_in_result r;
  r.eot = kEot;
  r.segments = {
      {0, 150, " Hello there.",
       {{kBeg, "[_BEG_]", 1.0f}, {100, " Hello", 1.0f}, {101, " there", 0.5f}, {102, ".", 0.9f},
        {kEot, "[_EOT_]", 0.2f}},
       true},
      {150, 300, " Bye.", {{103, " Bye", 0.33f}, {102, ".", 0.66f}, {104, "!", 0.1f}}, false},
  };
  return r;
}

// 3 s of stereo with the left channel loud in the first segment and the right
// channel loud in the second.
std::vector<std::vector<float>> left_then_right() {
  std::vector<std::vector<float>> ch(2, std::vector<float>(48000, 0.0f));
  for (size_t i = 0; i < 24000; i++) ch[0][i] = 0.5f;
  for (size_t i = 24000; i < 48000; i++) ch[1][i] = 0.5f;
  return ch;
}

struct printer_case {
  const char* name;
  std::function<void(whisper_params&)> set;
  bool stereo;
  int n_segments;  // segments the library has so far
  int n_new;
  std::string expected;
};

std::vector<printer_case> printer_cases() {
  const auto none = [](whisper_params&) {};
  return {
      {"first batch with timestamps", none, false, 2, 2,
       "\n[00:00:00.000 --> 00:00:01.500]   Hello there.\n[00:00:01.500 --> 00:00:03.000]   Bye.\n"},
      {"later batch: no leading newline", none, false, 2, 1, "[00:00:01.500 --> 00:00:03.000]   Bye.\n"},
      {"first call without new segments", none, false, 0, 0, "\n"},
      {"later call without new segments", none, false, 2, 0, ""},
      {"no timestamps: one line", [](whisper_params& p) { p.no_timestamps = true; }, false, 2, 2,
       "\n Hello there. Bye."},
      {"colors skip special tokens", [](whisper_params& p) { p.print_colors = true; }, false, 1, 1,
       std::string("\n[00:00:00.000 --> 00:00:01.500]  ") + kGreen + " Hello" + kReset + kRed + " there" + kReset +
           kLime + "." + kReset + "\n"},
      {"colors with special tokens",
       [](whisper_params& p) {
         p.print_colors = true;
         p.print_special = true;
         p.no_timestamps = true;
       },
       false, 1, 1,
       std::string("\n") + kGreen + "[_BEG_]" + kReset + kGreen + " Hello" + kReset + kRed + " there" + kReset +
           kLime + "." + kReset + kRed + "[_EOT_]" + kReset},
      {"confidence styles", [](whisper_params& p) { p.print_confidence = true; }, false, 2, 1,
       std::string("[00:00:01.500 --> 00:00:03.000]  ") + kUnderline + " Bye" + kReset + kDim + "." + kReset +
           kReverse + "!" + kReset + "\n"},
      {"colors win over confidence",
       [](whisper_params& p) {
         p.print_colors = true;
         p.print_confidence = true;
       },
       false, 2, 1,
       std::string("[00:00:01.500 --> 00:00:03.000]  ") + kRed + " Bye" + kReset + kOrange + "." + kReset + kRed +
           "!" + kReset + "\n"},
      {"diarize labels each segment", [](whisper_params& p) { p.diarize = true; }, true, 2, 2,
       "\n[00:00:00.000 --> 00:00:01.500]  (speaker 0) Hello there.\n"
       "[00:00:01.500 --> 00:00:03.000]  (speaker 1) Bye.\n"},
      {"diarize without timestamps: a line each",
       [](whisper_params& p) {
         p.diarize = true;
         p.no_timestamps = true;
       },
       true, 2, 2, "\n(speaker 0) Hello there.\n(speaker 1) Bye.\n"},
      {"diarize on mono buffers: no label", [](whisper_params& p) { p.diarize = true; }, false, 2, 1,
       "[00:00:01.500 --> 00:00:03.000]   Bye.\n"},
      {"diarize with colors labels every token",
       [](whisper_params& p) {
         p.diarize = true;
         p.print_colors = true;
         p.no_timestamps = true;
       },
       true, 2, 1,
       std::string("(speaker 1)") + kRed + " Bye" + kReset + "(speaker 1)" + kOrange + "." + kReset + "(speaker 1)" +
           kRed + "!" + kReset + "\n"},
      {"tinydiarize marks a speaker turn", [](whisper_params& p) { p.tinydiarize = true; }, false, 2, 2,
       "\n[00:00:00.000 --> 00:00:01.500]   Hello there. [SPEAKER_TURN]\n"
       "[00:00:01.500 --> 00:00:03.000]   Bye.\n"},
  };
}

TEST(PrintNewSegments, Table) {
  const stand_in_result all = two_segments();
  for (const printer_case& c : printer_cases()) {
    // The library reports segments as they come: it holds n_segments so far.
    stand_in_result so_far = all;
    so_far.segments.resize(c.n_segments);
    whisper_params params;
    c.set(params);
    const std::vector<std::vector<float>> stereo = left_then_right();
    const std::vector<std::vector<float>> mono;
    print_callback_data data;
    data.params = &params;
    data.stereo_channels = c.stereo ? &stereo : &mono;

    memory_stream out;
    print_new_segments(out.file(), stand_in_context(so_far), c.n_new, data);
    EXPECT_EQ(out.text(), c.expected) << c.name;
  }
}

TEST(PrintNewSegments, CallbackPrintsToStandardOutput) {
  const stand_in_result result = two_segments();
  whisper_params params;
  const std::vector<std::vector<float>> mono;
  print_callback_data data;
  data.params = &params;
  data.stereo_channels = &mono;
  testing::internal::CaptureStdout();
  whisper_print_segment_callback(stand_in_context(result), nullptr, 1, &data);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[00:00:01.500 --> 00:00:03.000]   Bye.\n");
}

TEST(PrintProgress, StepsOneAtATime) {
  whisper_params params;  // progress_step 5
  print_callback_data data;
  data.params = &params;
  data.progress_mark = 0;

  struct report {
    int progress;
    const char* expected;
    int mark_after;
  };
  const report reports[] = {
      {3, "", 0},
      {5, "whisper_print_progress_callback: progress =   5%\n", 5},
      {40, "whisper_print_progress_callback: progress =  40%\n", 10},
      {41, "whisper_print_progress_callback: progress =  41%\n", 15},
      {42, "whisper_print_progress_callback: progress =  42%\n", 20},
      {24, "", 20},
      {100, "whisper_print_progress_callback: progress = 100%\n", 25},
  };
  for (const report& r : reports) {
    memory_stream err;
    print_progress(err.file(), r.progress, data);
    EXPECT_EQ(err.text(), r.expected) << "progress " << r.progress;
    EXPECT_EQ(data.progress_mark, r.mark_after) << "progress " << r.progress;
  }
}

TEST(PrintProgress, CallbackPrintsToStandardError) {
  whisper_params params;
  print_callback_data data;
  data.params = &params;
  testing::internal::CaptureStderr();
  whisper_print_progress_callback(nullptr, nullptr, 7, &data);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "whisper_print_progress_callback: progress =   7%\n");
}

}  // namespace

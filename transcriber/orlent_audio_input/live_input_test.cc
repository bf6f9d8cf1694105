// The live input's side of the recognition library's samples callback: how
// many samples the library asks for, and what the callback gives back.

#include "live_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "ggml-backend.h"
#include "whisper.h"

namespace {

const std::string kForged = std::string(ORLENT_MODEL_DIR) + "/small-en.bin";

// A need past what the library can take (its sample counts are ints) waits
// for no more than that: here the input ends first, and the callback gives
// what came.
TEST(LiveInput, ANeedPastTheLibrarysLimitGivesWhatCameWhenTheInputEnds) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::vector<float> second(16000, 0.25f);
  ASSERT_EQ(write(fds[1], second.data(), second.size() * sizeof(float)), ssize_t(second.size() * sizeof(float)));
  close(fds[1]);
  {
    live_input input(fds[0], 16000, false);
    ASSERT_TRUE(input.start());
    for (int64_t need : {int64_t{0}, int64_t{INT_MAX} + 1, int64_t{34360220040}, INT64_MAX}) {
      const float* samples = nullptr;
      int n_samples = -1;
      bool ended = false;
      EXPECT_TRUE(live_input::samples_callback(nullptr, nullptr, need, &samples, &n_samples, &ended, &input)) << need;
      if (need == 0) continue;  // may come before the reader has all of it
      EXPECT_TRUE(ended) << need;
      EXPECT_EQ(n_samples, 16000) << need;
      EXPECT_EQ(samples, input.samples()) << need;
    }
    EXPECT_FALSE(input.failed());
  }
  close(fds[0]);
}

void quiet(ggml_log_level, const char*, void*) {}

struct asked {
  std::vector<int64_t> needs;
};

bool record_need(whisper_context*, whisper_state*, int64_t n_needed, const float**, int*, bool*, void* user_data) {
  static_cast<asked*>(user_data)->needs.push_back(n_needed);
  return false;  // stops the recognition
}

// The library computes the samples it needs in 64 bits: for a window that
// starts 2^31 - 1 ms in (about 600 hours; 37 hours are 2^31 samples) the
// count is (seek + 3000 + 10) * 160 + 200, well past 2^31. In an int it
// wrapped, and the callback was asked for 481672 samples (30 s).
TEST(LiveInput, TheLibraryAsksForTheSamplesItNeedsIn64Bits) {
  whisper_log_set(quiet, nullptr);
  ggml_backend_load_all();
  whisper_context_params cparams = whisper_context_default_params();
  cparams.use_gpu = false;
  whisper_context* ctx = whisper_init_from_file_with_params(kForged.c_str(), cparams);
  ASSERT_NE(ctx, nullptr);

  asked asked_for;
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.n_threads = 1;
  params.offset_ms = INT_MAX;
  params.samples_callback = record_need;
  params.samples_callback_user_data = &asked_for;
  const float none = 0.0f;
  EXPECT_NE(whisper_full(ctx, params, &none, 0), 0);
  ASSERT_EQ(asked_for.needs.size(), 1u);
  const int64_t seek = INT_MAX / 10;
  EXPECT_EQ(asked_for.needs[0], (seek + 3000 + 10) * 160 + 200);
  EXPECT_EQ(asked_for.needs[0], int64_t{34360220040});
  whisper_free(ctx);
}

}  // namespace

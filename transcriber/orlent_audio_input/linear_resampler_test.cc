#include "linear_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A resampler of either kind, released at the end of the scope.
struct resampler {
  ma_resampler r;
  bool ok;

  resampler(ma_uint32 channels, ma_uint32 rate_in, ma_uint32 rate_out, bool ours, ma_uint32 lpf_order = 4) {
    ma_resampler_config config = ma_resampler_config_init(
        ma_format_f32, channels, rate_in, rate_out, ours ? ma_resample_algorithm_custom : ma_resample_algorithm_linear);
    config.linear.lpfOrder = lpf_order;
    if (ours) config.pBackendVTable = linear_resampler_backend();
    ok = ma_resampler_init(&config, nullptr, &r) == MA_SUCCESS;
  }
  ~resampler() {
    if (ok) ma_resampler_uninit(&r, nullptr);
  }
};

// Speech-like input: two tones and a little noise from a fixed generator,
// loud enough to reach the filters' rounding.
std::vector<float> signal(size_t frames, ma_uint32 channels, ma_uint32 rate) {
  std::vector<float> v(frames * channels);
  uint32_t seed = 12345;
  for (size_t i = 0; i < frames; i++) {
    for (ma_uint32 c = 0; c < channels; c++) {
      seed = seed * 1664525u + 1013904223u;
      const double t = double(i) / rate;
      v[i * channels + c] = float(0.5 * std::sin(2 * M_PI * (220 + 110 * c) * t) + 0.3 * std::sin(2 * M_PI * 7300 * t) +
                                  0.1 * (double(seed >> 8) / (1 << 24) - 0.5));
    }
  }
  return v;
}

// Feeds `in` to both resamplers in the same pieces (input pieces of
// `in_piece` frames, output room of `out_piece` frames per call) and expects
// every call to consume, produce and write exactly the same.
void expect_same(const std::string& name, ma_uint32 channels, ma_uint32 rate_in, ma_uint32 rate_out,
                 size_t in_piece, size_t out_piece, ma_uint32 lpf_order = 4) {
  resampler theirs(channels, rate_in, rate_out, false, lpf_order);
  resampler ours(channels, rate_in, rate_out, true, lpf_order);
  ASSERT_TRUE(theirs.ok && ours.ok) << name;
  const std::vector<float> in = signal(20000, channels, rate_in);
  const size_t frames_in = in.size() / channels;
  std::vector<float> out_theirs(out_piece * channels), out_ours(out_piece * channels);
  size_t at = 0, calls = 0, produced = 0;
  // After the input, calls with none drain what the resamplers hold.
  while (calls < 100000) {
    calls++;
    const size_t piece = std::min(in_piece, frames_in - at);
    ma_uint64 in_theirs = piece, in_ours = piece, n_theirs = out_piece, n_ours = out_piece;
    const float* from = piece > 0 ? in.data() + at * channels : in.data();
    ASSERT_EQ(ma_resampler_process_pcm_frames(&theirs.r, from, &in_theirs, out_theirs.data(), &n_theirs), MA_SUCCESS);
    ASSERT_EQ(ma_resampler_process_pcm_frames(&ours.r, from, &in_ours, out_ours.data(), &n_ours), MA_SUCCESS);
    ASSERT_EQ(in_ours, in_theirs) << name << " call " << calls;
    ASSERT_EQ(n_ours, n_theirs) << name << " call " << calls;
    ASSERT_EQ(std::memcmp(out_ours.data(), out_theirs.data(), n_ours * channels * sizeof(float)), 0)
        << name << " call " << calls << ": the frames differ";
    at += in_ours;
    produced += n_ours;
    if (piece == 0 && n_ours == 0) break;
  }
  // The comparison covered the whole signal.
  EXPECT_EQ(at, frames_in) << name;
  EXPECT_GT(produced, frames_in * rate_out / rate_in - 2) << name;
}

TEST(LinearResamplerTest, EqualsMiniaudiosLinearResamplerBitForBit) {
  const struct {
    const char* name;
    ma_uint32 channels, rate_in, rate_out;
    size_t in_piece, out_piece;
  } cases[] = {
      {"44.1 kHz mono, large pieces", 1, 44100, 16000, 4096, 4096},
      {"44.1 kHz stereo, large pieces", 2, 44100, 16000, 4096, 4096},
      {"48 kHz mono, output room the bottleneck", 1, 48000, 16000, 100000, 777},
      {"48 kHz stereo, one frame in at a time", 2, 48000, 16000, 1, 64},
      {"22.05 kHz mono, one frame out at a time", 1, 22050, 16000, 333, 1},
      {"32 kHz stereo, odd pieces", 2, 32000, 16000, 1021, 509},
      {"96 kHz mono", 1, 96000, 16000, 4093, 4096},
      {"8 kHz mono up", 1, 8000, 16000, 1000, 1500},
      {"11.025 kHz stereo up, one frame in at a time", 2, 11025, 16000, 1, 7},
      {"12 kHz mono up, one frame out at a time", 1, 12000, 16000, 17, 1},
  };
  for (const auto& c : cases) expect_same(c.name, c.channels, c.rate_in, c.rate_out, c.in_piece, c.out_piece);
}

// Shapes outside the specialised loops go to miniaudio's own.
TEST(LinearResamplerTest, OtherShapesAreMiniaudios) {
  expect_same("three channels", 3, 44100, 16000, 4096, 4096);
  expect_same("a filter of order 2", 1, 44100, 16000, 4096, 4096, 2);
  expect_same("a filter of order 5", 2, 48000, 16000, 1000, 1000, 5);
  expect_same("no filter", 1, 44100, 16000, 4096, 4096, 0);
}

// Frame counts, latencies and a reset go through miniaudio's functions on
// the same state; after a reset both start over alike.
TEST(LinearResamplerTest, CountsAndResetMatch) {
  resampler theirs(2, 44100, 16000, false);
  resampler ours(2, 44100, 16000, true);
  ASSERT_TRUE(theirs.ok && ours.ok);
  const std::vector<float> in = signal(5000, 2, 44100);
  std::vector<float> out_theirs(4000 * 2), out_ours(4000 * 2);
  for (int round = 0; round < 2; round++) {
    ma_uint64 in_theirs = 1234, n_theirs = 4000, in_ours = 1234, n_ours = 4000;
    ASSERT_EQ(ma_resampler_process_pcm_frames(&theirs.r, in.data(), &in_theirs, out_theirs.data(), &n_theirs),
              MA_SUCCESS);
    ASSERT_EQ(ma_resampler_process_pcm_frames(&ours.r, in.data(), &in_ours, out_ours.data(), &n_ours), MA_SUCCESS);
    ASSERT_EQ(n_ours, n_theirs) << "round " << round;
    EXPECT_EQ(std::memcmp(out_ours.data(), out_theirs.data(), n_ours * 2 * sizeof(float)), 0) << "round " << round;
    for (ma_uint64 frames : {1ull, 100ull, 4096ull}) {
      ma_uint64 a = 0, b = 0;
      ma_resampler_get_required_input_frame_count(&theirs.r, frames, &a);
      ma_resampler_get_required_input_frame_count(&ours.r, frames, &b);
      EXPECT_EQ(a, b) << "required input for " << frames;
      ma_resampler_get_expected_output_frame_count(&theirs.r, frames, &a);
      ma_resampler_get_expected_output_frame_count(&ours.r, frames, &b);
      EXPECT_EQ(a, b) << "expected output for " << frames;
    }
    EXPECT_EQ(ma_resampler_get_input_latency(&ours.r), ma_resampler_get_input_latency(&theirs.r));
    EXPECT_EQ(ma_resampler_get_output_latency(&ours.r), ma_resampler_get_output_latency(&theirs.r));
    ASSERT_EQ(ma_resampler_reset(&theirs.r), MA_SUCCESS);
    ASSERT_EQ(ma_resampler_reset(&ours.r), MA_SUCCESS);
  }
}

}  // namespace

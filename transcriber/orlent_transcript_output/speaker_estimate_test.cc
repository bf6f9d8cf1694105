#include "speaker_estimate.h"

#include <gtest/gtest.h>

namespace {

// Two channels of `n` samples; `fill` sets channel c's samples [from, to).
struct stereo {
  explicit stereo(size_t n) : channels(2, std::vector<float>(n, 0.0f)) {}
  stereo& fill(int c, size_t from, size_t to, float value) {
    for (size_t i = from; i < to; i++) channels[c][i] = value;
    return *this;
  }
  std::vector<std::vector<float>> channels;
};

// One unit of segment time (10 ms) is 160 samples at 16 kHz.
struct speaker_case {
  const char* name;
  std::vector<std::vector<float>> channels;
  int64_t t0;
  int64_t t1;
  const char* expected_id;
};

std::vector<speaker_case> speaker_cases() {
  return {
      {"left only", stereo(1600).fill(0, 0, 1600, 0.5f).channels, 0, 10, "0"},
      {"right only", stereo(1600).fill(1, 0, 1600, 0.5f).channels, 0, 10, "1"},
      {"equal", stereo(1600).fill(0, 0, 1600, 0.5f).fill(1, 0, 1600, 0.5f).channels, 0, 10, "?"},
      {"absolute values count", stereo(1600).fill(0, 0, 1600, -0.5f).fill(1, 0, 1600, 0.1f).channels, 0, 10, "0"},
      // 11 against 10: exactly 1.1 times is not enough.
      {"left exactly 1.1 times", stereo(1600).fill(0, 0, 11, 1.0f).fill(1, 0, 10, 1.0f).channels, 0, 1, "?"},
      {"right exactly 1.1 times", stereo(1600).fill(0, 0, 10, 1.0f).fill(1, 0, 11, 1.0f).channels, 0, 1, "?"},
      {"left more than 1.1 times", stereo(1600).fill(0, 0, 12, 1.0f).fill(1, 0, 10, 1.0f).channels, 0, 1, "0"},
      {"only the segment's samples count",
       stereo(1600).fill(0, 0, 160, 1.0f).fill(1, 160, 320, 1.0f).channels, 1, 2, "1"},
      {"start equals end", stereo(1600).fill(0, 0, 1600, 1.0f).channels, 5, 5, "?"},
      {"end before start", stereo(1600).fill(0, 0, 1600, 1.0f).channels, 6, 5, "?"},
      {"entirely beyond the end", stereo(1600).fill(0, 0, 1600, 1.0f).channels, 20, 30, "?"},
      // The end clamps to the last sample, which is then excluded.
      {"end clamped to the last sample",
       stereo(1600).fill(1, 0, 1600, 0.1f).fill(0, 1599, 1600, 1000.0f).channels, 0, 50, "1"},
      {"silence", stereo(1600).channels, 0, 10, "?"},
  };
}

TEST(EstimateDiarizationSpeaker, IdOnly) {
  for (const speaker_case& c : speaker_cases()) {
    EXPECT_EQ(estimate_diarization_speaker(c.channels, c.t0, c.t1, true), c.expected_id) << c.name;
  }
}

TEST(EstimateDiarizationSpeaker, LongForm) {
  for (const speaker_case& c : speaker_cases()) {
    EXPECT_EQ(estimate_diarization_speaker(c.channels, c.t0, c.t1, false),
              std::string("(speaker ") + c.expected_id + ")")
        << c.name;
  }
}

TEST(SpeakerLabelsApply, NeedDiarizeAndTwoChannels) {
  const std::vector<std::vector<float>> none;
  const std::vector<std::vector<float>> one(1, std::vector<float>(4));
  const std::vector<std::vector<float>> two(2, std::vector<float>(4));
  EXPECT_TRUE(speaker_labels_apply(true, two));
  EXPECT_FALSE(speaker_labels_apply(false, two));
  EXPECT_FALSE(speaker_labels_apply(true, none));
  EXPECT_FALSE(speaker_labels_apply(true, one));
}

}  // namespace

#include "timestamps.h"

#include <gtest/gtest.h>

namespace {

struct timestamp_case {
  int64_t t;
  bool comma;
  const char* expected;
};

const timestamp_case kTimestampCases[] = {
    {0, false, "00:00:00.000"},
    {150, false, "00:00:01.500"},
    {150, true, "00:00:01,500"},
    {6001, true, "00:01:00,010"},
    {5999, false, "00:00:59.990"},
    {360000, false, "01:00:00.000"},
    {372500, true, "01:02:05,000"},
    {8639999, false, "23:59:59.990"},
    {36000000, false, "100:00:00.000"},   // hours are not wrapped
    {360000000, true, "1000:00:00,000"},
};

TEST(ToTimestamp, Table) {
  for (const timestamp_case& c : kTimestampCases) {
    EXPECT_EQ(to_timestamp(c.t, c.comma), c.expected) << "t = " << c.t << ", comma = " << c.comma;
  }
}

TEST(ToTimestamp, PeriodIsTheDefault) { EXPECT_EQ(to_timestamp(6001), "00:01:00.010"); }

struct sample_case {
  int64_t t;
  int32_t n_samples;
  int32_t sample_rate;
  int32_t expected;
  const char* why;
};

const sample_case kSampleCases[] = {
    {0, 16000, 16000, 0, "start"},
    {1, 16000, 16000, 160, "one unit is 10 ms"},
    {50, 16000, 16000, 8000, "half a second"},
    {100, 16000, 16000, 15999, "the end is clamped to the last sample"},
    {1000, 16000, 16000, 15999, "beyond the end"},
    {1, 16000, 44100, 441, "another rate"},
    {3, 16000, 33, 0, "the division truncates"},
    {50, 0, 16000, 0, "an empty channel gives 0"},
    {-5, 16000, 16000, 0, "a negative time is raised to 0"},
    {4294967301LL, 1000, 100, 5, "only the low 32 bits of the index count"},
    {2147483648LL, 1000, 100, 0, "low bits that read as negative are raised to 0"},
};

TEST(LrcTime, Table) {
  const struct {
    int64_t t;
    const char* expected;
  } cases[] = {
      {0, "00:00.00"},     {150, "00:01.50"},       {6123, "01:01.23"},
      {5999, "00:59.99"},  {372500, "62:05.00"},    // minutes are not carried into hours
      {599999, "99:59.99"}, {600000, "100:00.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(lrc_time(c.t), c.expected) << c.t;
}

TEST(TimestampToSample, Table) {
  for (const sample_case& c : kSampleCases) {
    EXPECT_EQ(timestamp_to_sample(c.t, c.n_samples, c.sample_rate), c.expected) << c.why;
  }
}

}  // namespace

#include "timestamps.h"

#include <cstdio>

std::string to_timestamp(int64_t t, bool comma) {
  int64_t msec = t * 10;
  const int64_t hr = msec / (1000 * 60 * 60);
  msec -= hr * (1000 * 60 * 60);
  const int64_t min = msec / (1000 * 60);
  msec -= min * (1000 * 60);
  const int64_t sec = msec / 1000;
  msec -= sec * 1000;

  char buf[32];
  std::snprintf(buf, sizeof(buf), "%02d:%02d:%02d%s%03d", static_cast<int>(hr), static_cast<int>(min),
                static_cast<int>(sec), comma ? "," : ".", static_cast<int>(msec));
  return buf;
}

std::string lrc_time(int64_t t) {
  const int64_t msec = t * 10;
  const int64_t min = t / (100 * 60);
  const int64_t rest = msec - min * (1000 * 60);
  const int64_t sec = rest / 1000;
  const int64_t hundredths = (rest - sec * 1000) / 10;

  char buf[16];
  std::snprintf(buf, sizeof(buf), "%02d:%02d.%02d", static_cast<int>(min), static_cast<int>(sec),
                static_cast<int>(hundredths));
  return buf;
}

int32_t timestamp_to_sample(int64_t t, int32_t n_samples, int32_t sample_rate) {
  // The product is taken in 64 bits; the index keeps only its low 32 bits,
  // so the clamping below sees the same number a 32-bit caller would.
  int32_t sample = static_cast<int32_t>(static_cast<uint32_t>((t * sample_rate) / 100));
  if (sample > n_samples - 1) sample = n_samples - 1;
  if (sample < 0) sample = 0;
  return sample;
}

// Conversions of the recognition library's times, signed counts of 10 ms
// units, into the texts and sample positions the printer and the transcript
// writers use. Pure functions; any thread.

#ifndef ORLENT_TRANSCRIBER_TIMESTAMPS_H_
#define ORLENT_TRANSCRIBER_TIMESTAMPS_H_

#include <cstdint>
#include <string>

// "HH:MM:SS.mmm" for `t` (10 ms units); `comma` puts "," before the
// milliseconds instead of ".". Hours are not wrapped: 100 hours print with
// three digits.
std::string to_timestamp(int64_t t, bool comma = false);

// The index of the sample at time `t` in a channel of `n_samples` samples at
// `sample_rate` Hz, clamped to the channel: never above n_samples - 1, never
// below 0 (so an empty channel gives 0).
int32_t timestamp_to_sample(int64_t t, int32_t n_samples, int32_t sample_rate);

#endif  // ORLENT_TRANSCRIBER_TIMESTAMPS_H_

// Conversions of the recognition library's times, signed counts of 10 ms
// units, into the texts, numbers and sample positions the printer and the
// transcript writers use: every time a transcript shows is made here. Pure
// functions; any thread.

#pragma once

#include <cstdint>
#include <string>

// "HH:MM:SS.mmm" for `t` (10 ms units); `comma` puts "," before the
// milliseconds instead of ".". Hours are not wrapped: 100 hours print with
// three digits.
std::string to_timestamp(int64_t t, bool comma = false);

// The LRC time "mm:ss.xx" of `t`. Minutes are not carried into hours: an
// hour and two minutes is "62:00.00".
std::string lrc_time(int64_t t);

// `t` in milliseconds (CSV and JSON offsets).
inline int64_t to_milliseconds(int64_t t) { return t * 10; }

// `t` in seconds (the karaoke script's time ranges).
inline double to_seconds(int64_t t) { return static_cast<double>(t) / 100; }

// The end time a WebVTT or SubRip cue is written with: `t1`, or 10 ms after
// `t0` when the segment ends where it starts (the library gives such
// segments, for example when -ml splits). Readers of these formats refuse a
// cue whose end is not after its start; 10 ms is the smallest step their
// times carry.
inline int64_t cue_end(int64_t t0, int64_t t1) { return t1 <= t0 ? t0 + 1 : t1; }

// The index of the sample at time `t` in a channel of `n_samples` samples at
// `sample_rate` Hz, clamped to the channel: never above n_samples - 1, never
// below 0 (so an empty channel gives 0).
int32_t timestamp_to_sample(int64_t t, int32_t n_samples, int32_t sample_rate);

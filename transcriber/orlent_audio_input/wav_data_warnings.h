// The warnings about a WAV input's audio data that is decoded although it is
// not what its header says, worded once for files (common_whisper.h) and for
// streams on standard input (stream_decoder.h), so that the same bytes give
// the same lines either way. `source` names the input: "'talk.wav'", "stdin".
// Each text comes without "warning: " and line feed.
//
// Pure; any thread.

#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

// The data ended before the size the header gives (a recording cut off):
// `held` bytes of the `claimed`.
inline std::string wav_data_short_warning(const std::string& source, uint64_t held, uint64_t claimed) {
  char text[160];
  std::snprintf(text, sizeof text, "%s holds %" PRIu64 " bytes of audio data where its WAV header gives %" PRIu64
                "; decoding those", source.c_str(), held, claimed);
  return text;
}

// The data ends `stray` bytes into a frame of `frame_bytes`; those bytes are
// no sample.
inline std::string wav_data_partial_frame_warning(const std::string& source, uint64_t stray, uint32_t frame_bytes) {
  char text[200];
  std::snprintf(text, sizeof text, "the audio data of %s ends in the middle of a sample (%" PRIu64
                " bytes after the last whole %" PRIu32 "-byte frame), which are left out", source.c_str(), stray,
                frame_bytes);
  return text;
}

// Gapless MP3: what an MP3 encoder records about the samples that are not the
// input's audio. LAME (and ffmpeg through it) writes a first frame without
// audio, holding a Xing or Info header and, in its LAME extension, the
// encoder delay (silence the encoder put before the audio) and the padding
// (silence after it, filling the last frame). A decoder adds 529 samples of
// its own delay. miniaudio's MP3 decoder reads none of this: it delivers the
// header frame as a frame of silence and every delay as audio, so an MP3's
// times run late against its source (by 105 ms for a 16 kHz file). The
// loader trims what this header marks; an MP3 without one decodes as it is.
//
// Pure functions; any thread.

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct mp3_gapless {
  uint32_t sample_rate = 0;  // the stream's, in Hz
  // Frames to drop at the start, at the stream's rate: the header frame, and
  // with a LAME extension the encoder's and the decoder's delay.
  uint64_t skip = 0;
  // Frames of audio after them; 0 when the header does not say (no frame
  // count, or no LAME extension to give the padding).
  uint64_t length = 0;
};

// Reads the header from the start of an input (`data`, `size`: its first
// bytes, at least up to the end of the first frame's header). An ID3v2 tag
// before the first frame is skipped. True, with `out` filled, when the first
// frame is an MPEG audio layer III frame holding a Xing or Info header.
bool mp3_gapless_parse(const unsigned char* data, size_t size, mp3_gapless* out);

// The same for the file at `path`; false also when it cannot be read.
bool mp3_gapless_read_file(const char* path, mp3_gapless* out);

// Drops from `mono` and each of `channels`, decoded at `rate` Hz, the frames
// `gapless` marks as not audio: its skip at the start and, when it knows the
// length, whatever lies beyond it.
void mp3_gapless_trim(const mp3_gapless& gapless, uint32_t rate, std::vector<float>& mono,
                      std::vector<std::vector<float>>& channels);

// A WAV input's audio data against what the input holds, and the file
// loader's decoder made to read what it holds.
//
// miniaudio's WAV decoder believes the data chunk's size field. A size of 0
// (what a recorder writes while it streams, or leaves when it dies before it
// patches the header) gave no samples at all; a size beyond the end of the
// input (a recording cut off) was reported as the length, and the loader
// padded the missing part with zeros: a file of 640 KB claiming 256 MiB gave
// 2.33 hours of silence and 528 MB of memory. A stream on standard input
// (stream_decoder.h) reads such data to its end; wav_data_size_mend makes the
// file loader's decoder do the same.
//
// Call it on a decoder just opened, before anything is read; the decoder's
// thread. Defined in miniaudio_impl.c, the one place that sees the decoder's
// own interfaces.

#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ma_decoder;

typedef struct {
  uint64_t claimed;      // the data size the header gives (0: none)
  uint64_t held;         // the bytes of audio data the input holds, at most the claimed ones
  uint32_t frame_bytes;  // bytes a frame of integer, float, A-law or mu-law samples; 0 for ADPCM
} wav_data_size;

// When `decoder` reads a RIFF, RIFX, RF64 or Wave64 input of `input_size`
// bytes through miniaudio's WAV decoder: fills `size` and returns 1. If the
// header gave a data size of 0 or more than the input holds, and the samples
// are integer, float, A-law or mu-law, the decoder now reads the `held`
// bytes and reports their whole frames as its length (ADPCM is left as the
// decoder reads it). Returns 0, and leaves `size` alone, for any other input.
int wav_data_size_mend(struct ma_decoder* decoder, uint64_t input_size, wav_data_size* size);

#ifdef __cplusplus
}
#endif

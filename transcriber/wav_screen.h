// A screen for WAV files that miniaudio 0.11.22 would mishandle.
//
// A WAV file with more channels than miniaudio converts (or a rate of zero)
// opens in the WAV decoder, fails the conversion set-up after it, and
// miniaudio then releases the decoder twice. In MS-ADPCM WAV, each block
// begins with one predictor index per channel into a table of seven
// coefficient pairs; miniaudio 0.11.22 stops at a block whose index is out of
// range but keeps the index, and its next read decodes that block's samples
// with it: a read past the table. And a chunk size that wraps to near 2^64 (a
// "fact" chunk shorter than the count it holds, a Wave64 size below its own
// header) sends the WAV parser forward in 2 GiB seeks that succeed at the end
// of the input, 2^33 of them: the program hangs. The loader refuses such a
// file before decoding, as a file it cannot read.
//
// Pure apart from reading the input; any thread. Defined in miniaudio_impl.c,
// the one place that sees the WAV decoder's own interface: the screen walks
// the file with the decoder's parser, exactly as the decoder will.

#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0 when `data` is a WAV (or AIFF) file of any kind above; 1 for anything
// else (other formats, other codecs, a file the WAV
// decoder does not open at all).
int wav_screen_memory(const void* data, size_t size);

// The same for the file at `path` (1 when it cannot be opened).
int wav_screen_file(const char* path);

#ifdef __cplusplus
}
#endif

// A screen for inputs that miniaudio 0.11.22's own decoders would mishandle.
//
// A WAV file with more channels than miniaudio converts, or a WAV or FLAC
// stream of 0 Hz, opens in its decoder, fails the conversion set-up after
// it, and miniaudio then releases the decoder twice. In MS-ADPCM WAV, each
// block begins with one predictor index per channel into a table of seven
// coefficient pairs; miniaudio stops at a block whose index is out of range
// but keeps the index, and its next read decodes that block's samples with
// it: a read past the table. And a WAV chunk size that wraps to near 2^64 (a
// "fact" chunk shorter than the count it holds, a "ds64" chunk shorter than
// its sizes) sends the WAV parser forward in 2 GiB seeks that succeed at the
// end of the input, 2^33 of them: the program hangs. So does a format chunk
// whose extension reaches past the end of bytes in memory: the parser's seek
// stops at the end, the seek back by the chunk's size lands before the chunk,
// and the parser walks the same chunks again without end. The loader refuses
// such an input before decoding, as one it cannot read.
//
// Pure apart from reading the input; any thread. Defined in miniaudio_impl.c,
// the one place that sees the decoders' own interfaces: the screen opens the
// input with the decoders' parsers, exactly as the loader will.

#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0 when `data` is an input of any kind above; 1 for anything else
// (other formats and codecs, an input no decoder opens at all).
int decoder_screen_memory(const void* data, size_t size);

// The same for the file at `path` (1 when it cannot be opened).
int decoder_screen_file(const char* path);

#ifdef __cplusplus
}
#endif

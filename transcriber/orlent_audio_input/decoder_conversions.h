// Two steps of the file loader's decoder, for samples that arrive without it
// (stream_decoder.h), so that they come out as they would from a file.
//
// Pure; any thread. Defined in miniaudio_impl.c, the one place that sees the
// decoder's own interfaces.

#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The WAV decoder's conversion to 32-bit float: `count` samples of
// `bytes_per_sample` bytes each at `in` (format tag 1: integer PCM of 1 to 4
// bytes, 3: IEEE float of 4 or 8) into `out`.
void wav_samples_to_f32(float* out, const unsigned char* in, size_t count, unsigned format_tag,
                        unsigned bytes_per_sample);

// The length the decoder reports, at `rate_out`, for `frames` frames at
// `rate_in`.
uint64_t decoder_length_after_resampling(uint32_t rate_out, uint32_t rate_in, uint64_t frames);

#ifdef __cplusplus
}
#endif

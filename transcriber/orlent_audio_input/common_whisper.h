// Audio input: decodes one input (a file, or standard input for "-") into
// 32-bit float samples at 16 kHz.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "whisper.h"  // WHISPER_SAMPLE_RATE

struct ma_decoder;

// Fills `pcmf32` with the mono samples of `fname` ("-" is standard input).
// With `stereo`, also fills `pcmf32s` with exactly two channel arrays of the
// same length, and the mono samples are their sum; without it `pcmf32s` is
// left alone. Returns false after printing why on standard error. A WAV input
// gives the audio data it holds: all of it when its header's data size is 0,
// the whole frames that are there when the data ends before that size or in
// the middle of a frame, with a warning line for each of the last two.
bool read_audio_data(const std::string& fname, std::vector<float>& pcmf32,
                     std::vector<std::vector<float>>& pcmf32s, bool stereo);

// The same for encoded bytes in memory.
bool read_audio_data(const void* data, size_t size, std::vector<float>& pcmf32,
                     std::vector<std::vector<float>>& pcmf32s, bool stereo);

// The decode core shared by both: reads the whole stream of an opened
// decoder. Does not release the decoder.
bool read_audio_from_decoder(ma_decoder* decoder, std::vector<float>& pcmf32,
                             std::vector<std::vector<float>>& pcmf32s, bool stereo);

// Whether the decode core's buffers for `frame_count` frames fit in the
// machine's physical memory, counting one float a frame in mono and five in
// stereo (the core fills three there, the mono sum and both channels; the
// bound keeps the margin it had when the interleaved pairs were held too). The
// core refuses a length that does not fit before it allocates anything: under
// overcommit the allocation could succeed and filling it would get the process
// killed.
bool audio_buffers_fit_in_memory(uint64_t frame_count, bool stereo);

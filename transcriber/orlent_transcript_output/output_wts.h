// The karaoke script (-owts): a bash script that renders the transcript as a
// video with ffmpeg, each segment in grey and the word being spoken
// repeated in light green and underlined. The script is written, never run.
//
// Names from outside (the input name and the font path) are quoted so that
// sourcing the script runs ffmpeg and echo on exactly those names and nothing
// else; transcript words are escaped so that ffmpeg draws them as they are.
// Driver's thread only.

#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "fout_factory.h"
#include "whisper.h"
#include "whisper_params.h"

// The video's length in seconds for a mono buffer of `n_samples` at 16 kHz:
// (n_samples + 1000) / 16000.
float karaoke_duration(size_t n_samples);

// Checks that the font (-fp) opens, writes the script for the finished
// result held by `ctx` to the transcript `fout` has open, ends that
// transcript (fout.close()) and prints the hint to source it, naming
// fout.path. `input` is the input name as typed, `duration` the video's
// length in seconds. False, with a message naming the font and nothing
// written, when the font cannot be opened.
bool output_wts(whisper_context* ctx, fout_factory& fout, const whisper_params& params,
                const std::vector<std::vector<float>>& pcmf32s, const std::string& input, float duration);

// The script itself, written to `out` (not closed; write errors are left on
// the stream).
void write_karaoke_script(whisper_context* ctx, FILE* out, const whisper_params& params,
                          const std::vector<std::vector<float>>& pcmf32s, const std::string& input, float duration);

// The live segment printer and progress reporter: the two callbacks the
// driver registers with the recognition library for each input file.
//
// The library calls them one at a time on the thread that runs the
// recognition (the driver's); they write to the standard streams unlocked.

#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "whisper.h"
#include "whisper_params.h"

// User data of both callbacks. The driver owns it; it lives for the
// recognition of one file.
struct print_callback_data {
  const whisper_params* params = nullptr;
  // Empty, or exactly two channel arrays at 16 kHz (--diarize).
  const std::vector<std::vector<float>>* stereo_channels = nullptr;
  // The last progress threshold reported; starts at 0.
  int32_t progress_mark = 0;
};

// New-segment callback: prints the `n_new` newest segments of `ctx` to
// standard output, one line each with timestamps or --diarize, and flushes.
// `user_data` is a print_callback_data; `state` is not used.
void whisper_print_segment_callback(whisper_context* ctx, whisper_state* state, int n_new, void* user_data);

// Progress callback: reports `progress` (percent) on standard error each time
// it reaches the next step of params->progress_step.
void whisper_print_progress_callback(whisper_context* ctx, whisper_state* state, int progress, void* user_data);

// The two callbacks' bodies with their stream as an argument.
void print_new_segments(FILE* out, whisper_context* ctx, int n_new, const print_callback_data& data);
void print_progress(FILE* out, int progress, print_callback_data& data);

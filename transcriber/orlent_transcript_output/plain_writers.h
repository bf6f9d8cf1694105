// The plain transcript formats: text, WebVTT, SubRip, CSV, LRC and token
// scores. One writer per format, each in its own file (output_<format>.cc).
//
// Every writer reads the finished result of the last recognition held by
// `ctx` and writes the whole format to `out`, which stays open and owned by
// the caller; write errors are left on the stream for the caller to check.
// `pcmf32s` are the input's channel arrays (two with --diarize, else none).
// Writers change neither the result nor the settings. Driver's thread only.

#pragma once

#include <cstdio>
#include <vector>

#include "whisper.h"
#include "whisper_params.h"

using channel_buffers = std::vector<std::vector<float>>;

void output_txt(whisper_context* ctx, FILE* out, const whisper_params& params, const channel_buffers& pcmf32s);
void output_vtt(whisper_context* ctx, FILE* out, const whisper_params& params, const channel_buffers& pcmf32s);
void output_srt(whisper_context* ctx, FILE* out, const whisper_params& params, const channel_buffers& pcmf32s);
void output_csv(whisper_context* ctx, FILE* out, const whisper_params& params, const channel_buffers& pcmf32s);
void output_lrc(whisper_context* ctx, FILE* out, const whisper_params& params, const channel_buffers& pcmf32s);
// Flushes `out` after every line.
void output_score(whisper_context* ctx, FILE* out, const whisper_params& params, const channel_buffers& pcmf32s);

// The JSON transcript (-oj), with token groups under -ojf.
//
// output_json reads the finished result of the last recognition held by
// `ctx` and writes the whole document to `out`, which stays open and owned by
// the caller; write errors are left on the stream for the caller to check.
// `pcmf32s` are the input's channel arrays (two with --diarize, else none).
// It changes neither the result nor the settings. Driver's thread only.

#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "whisper.h"
#include "whisper_params.h"

void output_json(whisper_context* ctx, FILE* out, const whisper_params& params,
                 const std::vector<std::vector<float>>& pcmf32s);

// How many bytes the last UTF-8 sequence of `text` still lacks: 1 for a text
// ending in the first two bytes of a three-byte character, 0 for a complete
// character, for ASCII, for an empty text, for a text of continuation bytes
// only and for a continuation byte too many.
int32_t utf8_trailing_bytes_needed(const std::string& text);

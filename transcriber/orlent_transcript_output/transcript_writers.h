// The transcript formats written after each input's recognition, in their
// fixed order.

#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fout_factory.h"
#include "whisper.h"
#include "whisper_params.h"

// What the writers read: the finished recognition of one input.
struct transcript_job {
  whisper_context* ctx;
  const whisper_params& params;
  const std::vector<std::vector<float>>& pcmf32s;
  const std::string& input;
  size_t n_samples;
};

// Runs every writer whose setting is on and whose file `fout` opens, in the
// order .txt, .vtt, .srt, .wts, .csv, .json, .lrc, .score.txt, and ends each
// transcript right after its writer (fout.close()), so a write failure is
// reported against the format that failed.
void write_transcripts(const transcript_job& job, fout_factory& fout);

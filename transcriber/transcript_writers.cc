#include "transcript_writers.h"

namespace {

using writer_fn = void (*)(const transcript_job& job, const fout_factory& fout);

struct format_row {
  bool whisper_params::*enabled;
  const char* extension;
  const char* label;
  writer_fn write;  // nullptr: the format is not written yet
};

const format_row kFormats[] = {
    {&whisper_params::output_txt, ".txt", "output_txt", nullptr},
    {&whisper_params::output_vtt, ".vtt", "output_vtt", nullptr},
    {&whisper_params::output_srt, ".srt", "output_srt", nullptr},
    {&whisper_params::output_wts, ".wts", "output_wts", nullptr},
    {&whisper_params::output_csv, ".csv", "output_csv", nullptr},
    {&whisper_params::output_json, ".json", "output_json", nullptr},
    {&whisper_params::output_lrc, ".lrc", "output_lrc", nullptr},
    {&whisper_params::log_score, ".score.txt", "output_score", nullptr},
};

}  // namespace

void write_transcripts(const transcript_job& job, fout_factory& fout) {
  for (const format_row& row : kFormats) {
    if (!(job.params.*row.enabled) || row.write == nullptr) continue;
    if (fout.open(row.extension, row.label)) row.write(job, fout);
  }
}

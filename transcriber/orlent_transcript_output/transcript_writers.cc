#include "transcript_writers.h"

#include "output_json.h"
#include "output_wts.h"
#include "plain_writers.h"

namespace {

using writer_fn = void (*)(const transcript_job& job, fout_factory& fout);

struct format_row {
  bool whisper_params::*enabled;
  const char* extension;
  const char* label;
  writer_fn write;
};

// The plain writers share one shape; this adapts them to a row.
template <void (*writer)(whisper_context*, FILE*, const whisper_params&, const channel_buffers&)>
void plain(const transcript_job& job, fout_factory& fout) {
  writer(job.ctx, fout.stream, job.params, job.pcmf32s);
}

void karaoke(const transcript_job& job, fout_factory& fout) {
  // A script that cannot be made (no font) fails the input like a
  // transcript that could not be written.
  if (!output_wts(job.ctx, fout, job.params, job.pcmf32s, job.input, karaoke_duration(job.n_samples))) {
    fout.write_failed = true;
  }
}

const format_row kFormats[] = {
    {&whisper_params::output_txt, ".txt", "output_txt", plain<output_txt>},
    {&whisper_params::output_vtt, ".vtt", "output_vtt", plain<output_vtt>},
    {&whisper_params::output_srt, ".srt", "output_srt", plain<output_srt>},
    {&whisper_params::output_wts, ".wts", "output_wts", karaoke},
    {&whisper_params::output_csv, ".csv", "output_csv", plain<output_csv>},
    {&whisper_params::output_json, ".json", "output_json", plain<output_json>},
    {&whisper_params::output_lrc, ".lrc", "output_lrc", plain<output_lrc>},
    {&whisper_params::log_score, ".score.txt", "output_score", plain<output_score>},
};

}  // namespace

void write_transcripts(const transcript_job& job, fout_factory& fout) {
  for (const format_row& row : kFormats) {
    if (!(job.params.*row.enabled)) continue;
    if (fout.open(row.extension, row.label)) {
      row.write(job, fout);
      fout.close();
    }
  }
}

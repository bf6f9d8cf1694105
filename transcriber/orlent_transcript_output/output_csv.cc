#include "plain_writers.h"
#include "speaker_estimate.h"
#include "timestamps.h"
#include "transcript_text.h"

void output_csv(whisper_context* ctx, FILE* out, const whisper_params& params, const channel_buffers& pcmf32s) {
  std::fputs("start,end,", out);
  if (speaker_labels_apply(params.diarize, pcmf32s)) std::fputs("speaker,", out);
  std::fputs("text\n", out);

  const int n_segments = whisper_full_n_segments(ctx);
  for (int i = 0; i < n_segments; i++) {
    const int64_t t0 = whisper_full_get_segment_t0(ctx, i);
    const int64_t t1 = whisper_full_get_segment_t1(ctx, i);
    std::fprintf(out, "%lld,%lld,", static_cast<long long>(to_milliseconds(t0)),
                 static_cast<long long>(to_milliseconds(t1)));
    const std::string speaker = speaker_label(params.diarize, pcmf32s, t0, t1, true);
    if (!speaker.empty()) std::fprintf(out, "%s,", speaker.c_str());
    std::fprintf(out, "\"%s\"\n", csv_escape(whisper_full_get_segment_text(ctx, i)).c_str());
  }
}

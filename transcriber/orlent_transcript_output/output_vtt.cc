#include "plain_writers.h"
#include "speaker_estimate.h"
#include "timestamps.h"

void output_vtt(whisper_context* ctx, FILE* out, const whisper_params& params, const channel_buffers& pcmf32s) {
  std::fputs("WEBVTT\n\n", out);
  const int n_segments = whisper_full_n_segments(ctx);
  for (int i = 0; i < n_segments; i++) {
    const int64_t t0 = whisper_full_get_segment_t0(ctx, i);
    const int64_t t1 = whisper_full_get_segment_t1(ctx, i);
    const int64_t cue_t1 = cue_end(t0, t1);
    std::fprintf(out, "%s --> %s\n", to_timestamp(t0).c_str(), to_timestamp(cue_t1).c_str());
    const std::string speaker = speaker_label(params.diarize, pcmf32s, t0, t1, true);
    if (!speaker.empty()) std::fprintf(out, "<v Speaker%s>", speaker.c_str());
    std::fprintf(out, "%s\n\n", whisper_full_get_segment_text(ctx, i));
  }
}

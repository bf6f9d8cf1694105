#include "plain_writers.h"
#include "speaker_estimate.h"
#include "timestamps.h"

void output_srt(whisper_context* ctx, FILE* out, const whisper_params& params, const channel_buffers& pcmf32s) {
  const int n_segments = whisper_full_n_segments(ctx);
  for (int i = 0; i < n_segments; i++) {
    const int64_t t0 = whisper_full_get_segment_t0(ctx, i);
    const int64_t t1 = whisper_full_get_segment_t1(ctx, i);
    const int64_t cue_t1 = cue_end(t0, t1);
    // The number is formed in 64 bits so that a large -on cannot overflow.
    std::fprintf(out, "%lld\n", static_cast<long long>(i) + 1 + params.offset_n);
    std::fprintf(out, "%s --> %s\n", to_timestamp(t0, true).c_str(), to_timestamp(cue_t1, true).c_str());
    const std::string speaker = speaker_label(params.diarize, pcmf32s, t0, t1, false);
    std::fprintf(out, "%s%s\n\n", speaker.c_str(), whisper_full_get_segment_text(ctx, i));
  }
}

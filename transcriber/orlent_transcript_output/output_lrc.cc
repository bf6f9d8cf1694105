#include "plain_writers.h"
#include "speaker_estimate.h"
#include "timestamps.h"

void output_lrc(whisper_context* ctx, FILE* out, const whisper_params& params, const channel_buffers& pcmf32s) {
  std::fputs("[by:whisper.cpp]\n", out);
  const int n_segments = whisper_full_n_segments(ctx);
  for (int i = 0; i < n_segments; i++) {
    const int64_t t0 = whisper_full_get_segment_t0(ctx, i);
    const std::string time = lrc_time(t0);
    const std::string speaker = speaker_label(params.diarize, pcmf32s, t0, whisper_full_get_segment_t1(ctx, i), false);
    std::fprintf(out, "[%s]%s%s\n", time.c_str(), speaker.c_str(), whisper_full_get_segment_text(ctx, i));
  }
}

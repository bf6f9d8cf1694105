#include "plain_writers.h"
#include "transcript_emitter.h"

void output_lrc(whisper_context* ctx, FILE* out, const whisper_params& params, const channel_buffers& pcmf32s) {
  std::fputs("[by:whisper.cpp]\n", out);
  const int n_segments = whisper_full_n_segments(ctx);
  for (int i = 0; i < n_segments; i++) {
    const std::string time = lrc_time(whisper_full_get_segment_t0(ctx, i));
    const std::string speaker = segment_speaker(ctx, i, params, pcmf32s, false);
    std::fprintf(out, "[%s]%s%s\n", time.c_str(), speaker.c_str(), whisper_full_get_segment_text(ctx, i));
  }
}

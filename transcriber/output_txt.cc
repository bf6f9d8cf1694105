#include "plain_writers.h"
#include "transcript_emitter.h"

void output_txt(whisper_context* ctx, FILE* out, const whisper_params& params, const channel_buffers& pcmf32s) {
  const int n_segments = whisper_full_n_segments(ctx);
  for (int i = 0; i < n_segments; i++) {
    const char* text = whisper_full_get_segment_text(ctx, i);
    const std::string speaker = segment_speaker(ctx, i, params, pcmf32s, false);
    // After a label the text keeps its own leading space as the separator.
    if (speaker.empty()) text = skip_leading_blanks(text);
    std::fprintf(out, "%s%s\n", speaker.c_str(), text);
  }
}

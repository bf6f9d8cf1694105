#include "plain_writers.h"
#include "speaker_estimate.h"
#include "transcript_text.h"

void output_txt(whisper_context* ctx, FILE* out, const whisper_params& params, const channel_buffers& pcmf32s) {
  const int n_segments = whisper_full_n_segments(ctx);
  for (int i = 0; i < n_segments; i++) {
    const char* text = whisper_full_get_segment_text(ctx, i);
    const std::string speaker = speaker_label(params.diarize, pcmf32s, whisper_full_get_segment_t0(ctx, i),
                                              whisper_full_get_segment_t1(ctx, i), false);
    // After a label the text keeps its own leading space as the separator.
    if (speaker.empty()) text = skip_leading_blanks(text);
    std::fprintf(out, "%s%s\n", speaker.c_str(), text);
  }
}

#include "plain_writers.h"

void output_score(whisper_context* ctx, FILE* out, const whisper_params&, const channel_buffers&) {
  const int n_segments = whisper_full_n_segments(ctx);
  for (int i = 0; i < n_segments; i++) {
    const int n_tokens = whisper_full_n_tokens(ctx, i);
    for (int j = 0; j < n_tokens; j++) {
      // Every token, special ones included; %g is the stream default form
      // (six significant digits, trailing zeros dropped).
      std::fprintf(out, "%s\t%g\n", whisper_full_get_token_text(ctx, i, j),
                   static_cast<double>(whisper_full_get_token_p(ctx, i, j)));
      std::fflush(out);
    }
  }
}

#include "segment_printer.h"

#include <cmath>
#include <string>

#include "console_styles.h"
#include "speaker_estimate.h"
#include "timestamps.h"

namespace {

int color_index(float p) {
  const int n = static_cast<int>(token_colors.size());
  int index = static_cast<int>(std::pow(static_cast<double>(p), 3) * n);
  if (index < 0) index = 0;
  if (index > n - 1) index = n - 1;
  return index;
}

int style_index(float p) {
  const double q = p;
  if (q < 0.33) return 0;
  if (q < 0.66) return 1;
  return 2;
}

// Prints segment `i` token by token, each token wrapped in the escape that
// `escape_of` picks for its probability, the speaker label in front of each.
template <typename EscapeOf>
void print_tokens(FILE* out, whisper_context* ctx, int i, const whisper_params& params, const std::string& speaker,
                  EscapeOf escape_of) {
  const whisper_token eot = whisper_token_eot(ctx);
  const int n_tokens = whisper_full_n_tokens(ctx, i);
  for (int j = 0; j < n_tokens; j++) {
    if (!params.print_special && whisper_full_get_token_id(ctx, i, j) >= eot) continue;
    const char* text = whisper_full_get_token_text(ctx, i, j);
    const float p = whisper_full_get_token_p(ctx, i, j);
    std::fprintf(out, "%s%s%s%s", speaker.c_str(), escape_of(p).c_str(), text, kStyleReset);
  }
}

}  // namespace

void print_new_segments(FILE* out, whisper_context* ctx, int n_new, const print_callback_data& data) {
  const whisper_params& params = *data.params;
  const bool line_per_segment = !params.no_timestamps || params.diarize;

  const int n_segments = whisper_full_n_segments(ctx);
  const int s0 = n_segments - n_new;
  if (s0 == 0) std::fprintf(out, "\n");
  if (n_new < 1) return;

  for (int i = s0; i < n_segments; i++) {
    int64_t t0 = 0;
    int64_t t1 = 0;
    if (line_per_segment) {
      t0 = whisper_full_get_segment_t0(ctx, i);
      t1 = whisper_full_get_segment_t1(ctx, i);
    }
    if (!params.no_timestamps) {
      std::fprintf(out, "[%s --> %s]  ", to_timestamp(t0).c_str(), to_timestamp(t1).c_str());
    }
    const std::string speaker = speaker_label(params.diarize, *data.stereo_channels, t0, t1, false);

    if (params.print_colors) {
      print_tokens(out, ctx, i, params, speaker,
                   [](float p) -> const std::string& { return token_colors[color_index(p)]; });
    } else if (params.print_confidence) {
      print_tokens(out, ctx, i, params, speaker,
                   [](float p) -> const std::string& { return confidence_styles[style_index(p)]; });
    } else {
      std::fprintf(out, "%s%s", speaker.c_str(), whisper_full_get_segment_text(ctx, i));
    }

    if (params.tinydiarize && whisper_full_get_segment_speaker_turn_next(ctx, i)) {
      std::fprintf(out, "%s", params.speaker_turn_marker.c_str());
    }
    if (line_per_segment) std::fprintf(out, "\n");
    std::fflush(out);
  }
}

void print_progress(FILE* out, int progress, print_callback_data& data) {
  const int step = data.params->progress_step;
  if (progress >= data.progress_mark + step) {
    data.progress_mark += step;
    std::fprintf(out, "%s: progress = %3d%%\n", "whisper_print_progress_callback", progress);
  }
}

void whisper_print_segment_callback(whisper_context* ctx, whisper_state*, int n_new, void* user_data) {
  print_new_segments(stdout, ctx, n_new, *static_cast<const print_callback_data*>(user_data));
}

void whisper_print_progress_callback(whisper_context*, whisper_state*, int progress, void* user_data) {
  print_progress(stderr, progress, *static_cast<print_callback_data*>(user_data));
}

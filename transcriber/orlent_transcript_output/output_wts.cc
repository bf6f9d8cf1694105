#include "output_wts.h"

#include "script_quoting.h"
#include "speaker_estimate.h"
#include "timestamps.h"
#include "transcript_text.h"

namespace {

std::string repeated(const char* piece, size_t times) {
  std::string text;
  for (size_t k = 0; k < times; k++) text += piece;
  return text;
}

struct segment_token {
  whisper_token_data data;
  std::string text;  // as the library gives it
};

// Where a drawtext filter puts its text: the segment line (grey, centred),
// the word being spoken over it (light green, a little to the right) or its
// underline one row lower.
enum class layer { segment, word, underline };

// One drawtext filter of the video's filter chain (preceded by a comma when
// it is not the first): `text` drawn between `from` and `to` seconds.
void drawtext(FILE* out, bool first, const std::string& font, layer where, const std::string& text, double from,
              double to) {
  const char* color = where == layer::segment ? "gray" : "lightgreen";
  const char* x = where == layer::segment ? "(w-text_w)/2" : "(w-text_w)/2+8";
  const char* y = where == layer::underline ? "h/2+16" : "h/2";
  std::fprintf(out, "%sdrawtext=fontfile='%s':fontsize=24:fontcolor=%s:x=%s:y=%s:text='%s':enable='between(t,%g,%g)'",
               first ? "" : ",", font.c_str(), color, x, y, text.c_str(), from, to);
}

}  // namespace

float karaoke_duration(size_t n_samples) {
  return static_cast<float>(n_samples + 1000) / static_cast<float>(WHISPER_SAMPLE_RATE);
}

void write_karaoke_script(whisper_context* ctx, FILE* out, const whisper_params& params,
                          const std::vector<std::vector<float>>& pcmf32s, const std::string& input, float duration) {
  const std::string font = filter_option_value(params.font_path);
  const std::string video = input + ".mp4";

  std::fputs("#!/bin/bash\n\n", out);
  std::fprintf(out, "ffmpeg -i %s -f lavfi -i color=size=1200x120:duration=%g:rate=25:color=black -vf \"",
               shell_word(ffmpeg_file_path(input)).c_str(), static_cast<double>(duration));

  const whisper_token eot = whisper_token_eot(ctx);
  const int n_segments = whisper_full_n_segments(ctx);
  for (int i = 0; i < n_segments; i++) {
    const int64_t t0 = whisper_full_get_segment_t0(ctx, i);
    const int64_t t1 = whisper_full_get_segment_t1(ctx, i);

    // The ordinary tokens of the segment; special ones are never drawn.
    std::vector<segment_token> tokens;
    const int n_tokens = whisper_full_n_tokens(ctx, i);
    for (int j = 0; j < n_tokens; j++) {
      const whisper_token_data data = whisper_full_get_token_data(ctx, i, j);
      if (data.id >= eot) continue;
      tokens.push_back({data, or_empty(whisper_token_to_str(ctx, data.id))});
    }

    drawtext(out, i == 0, font, layer::segment, "", to_seconds(t0), to_seconds(t0));

    const std::string speaker = speaker_label(params.diarize, pcmf32s, t0, t1, false);

    for (size_t j = 0; j < tokens.size(); j++) {
      std::string background = speaker + "> ";
      std::string highlight = background;
      // One blank under each character of the label, two under "> ".
      std::string underline = speaker.empty() ? "" : repeated("\\ ", 11);
      underline += "\\ \\ ";

      for (size_t k = 0; k < tokens.size(); k++) {
        const std::string& text = tokens[k].text;
        const std::string drawn = drawtext_token_text(text);
        background += drawn;
        if (k == j) {
          highlight += drawn;
          underline += std::string(text.size(), '_');
          highlight += "|";
        } else {
          highlight += repeated("\\ ", text.size());
          underline += repeated("\\ ", text.size());
        }
      }

      if (j == 0) drawtext(out, false, font, layer::segment, background, to_seconds(t0), to_seconds(t1));
      const double from = to_seconds(tokens[j].data.t0);
      const double to = to_seconds(tokens[j].data.t1);
      drawtext(out, false, font, layer::word, highlight, from, to);
      drawtext(out, false, font, layer::underline, underline, from, to);
    }
  }

  std::fprintf(out, "\" -c:v libx264 -pix_fmt yuv420p -y %s\n", shell_word(ffmpeg_file_path(video)).c_str());
  std::fputs("\n\n", out);
  std::fprintf(out, "echo \"Your video has been saved to %s\"\n", shell_double_quoted(video).c_str());
  std::fputs("\n", out);
  std::fprintf(out, "echo \"  ffplay %s\"\n\n", shell_double_quoted(video).c_str());
}

bool output_wts(whisper_context* ctx, fout_factory& fout, const whisper_params& params,
                const std::vector<std::vector<float>>& pcmf32s, const std::string& input, float duration) {
  FILE* font = std::fopen(params.font_path.c_str(), "rb");
  if (font == nullptr) {
    std::fprintf(stderr, "%s: font not found at '%s', please specify a monospace font with -fp\n", "output_wts",
                 params.font_path.c_str());
    return false;
  }
  std::fclose(font);

  write_karaoke_script(ctx, fout.stream, params, pcmf32s, input, duration);
  // The hint comes only once the script is complete on disk.
  fout.close();
  std::fprintf(stderr, "# %s: run 'source %s' to generate karaoke video\n", "output_wts", fout.path.c_str());
  return true;
}

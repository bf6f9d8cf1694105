// The peer of orlent-whisper in bench/transcriber_output.sh: takes the same
// command line, loads the same model, decodes the same audio and runs the
// recognition with the same parameters, and does nothing else: no live
// segment lines, no progress, no transcript files, no messages of its own.
// What orlent-whisper costs beyond this is the program's own.

#include <cstdio>
#include <string>
#include <vector>

#include "common_whisper.h"
#include "ggml-backend.h"
#include "recognition_params.h"
#include "whisper.h"
#include "whisper_params.h"

int main(int argc, char** argv) {
  whisper_params params;
  int status = 0;
  if (!whisper_params_parse(argc, argv, params, &status)) return status;
  if (params.input_files.empty()) {
    std::fprintf(stderr, "usage: %s [orlent-whisper options] AUDIO_FILE...\n", argv[0]);
    return 2;
  }

  ggml_backend_load_all();
  whisper_context_params cparams;
  if (!build_context_params(params, &cparams)) return 3;
  whisper_context* ctx = whisper_init_from_file_with_params(params.model.c_str(), cparams);
  if (ctx == nullptr) return 3;

  int failed = 0;
  for (const std::string& input : params.input_files) {
    std::vector<float> pcmf32;
    std::vector<std::vector<float>> pcmf32s;
    if (!read_audio_data(input, pcmf32, pcmf32s, params.diarize)) {
      failed++;
      continue;
    }
    // The driver's adjustments that change what the library is asked to do.
    if (!whisper_is_multilingual(ctx) && (params.language != "en" || params.translate)) {
      params.language = "en";
      params.translate = false;
    }
    if (params.detect_language) params.language = "auto";

    std::vector<const whisper_grammar_element*> grammar_rules;
    const whisper_full_params wparams = build_full_params(params, nullptr, nullptr, grammar_rules);
    if (whisper_full_parallel(ctx, wparams, pcmf32.data(), static_cast<int>(pcmf32.size()), params.n_processors) !=
        0) {
      failed++;
    }
  }
  whisper_free(ctx);
  return failed == 0 ? 0 : 11;
}

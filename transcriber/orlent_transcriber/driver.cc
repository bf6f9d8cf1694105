#include "driver.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "common_whisper.h"
#include "exit_status.h"
#include "fout_factory.h"
#include "ggml-backend.h"
#include "grammar_parser.h"
#include "grammar_recursion.h"
#include "live_input.h"
#include "recognition_params.h"
#include "response_file.h"
#include "segment_printer.h"
#include "transcript_writers.h"
#include "whisper.h"
#include "whisper_params.h"

namespace {

// The recognition context, freed when its owner goes.
struct context_free {
  void operator()(whisper_context* ctx) const { whisper_free(ctx); }
};
using context_owner = std::unique_ptr<whisper_context, context_free>;

void cb_log_disable(ggml_log_level, const char*, void*) {}

// Refuses the run: the error line (printf-style, without "error: " and the
// line feed; written at once), then the usage; returns `status` to end with.
__attribute__((format(printf, 5, 6))) int refuse(int argc, char** argv, const whisper_params& params, int status,
                                                  const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  std::string message(static_cast<size_t>(std::max(0, std::vsnprintf(nullptr, 0, format, args))), '\0');
  std::vsnprintf(message.data(), message.size() + 1, format, again);
  va_end(again);
  va_end(args);
  std::fprintf(stderr, "error: %s\n", message.c_str());
  whisper_print_usage(argc, argv, params);
  return status;
}

// Drops the inputs that cannot be opened, reporting each; returns how many.
int drop_missing_inputs(std::vector<std::string>& inputs) {
  int dropped = 0;
  std::vector<std::string> kept;
  for (std::string& input : inputs) {
    if (input != "-" && !is_file_exist(input)) {
      std::fprintf(stderr, "error: input file not found '%s'\n", input.c_str());
      dropped++;
      continue;
    }
    kept.push_back(std::move(input));
  }
  inputs.swap(kept);
  return dropped;
}

// Parses --grammar (a file's contents when it names a readable file, the text
// itself otherwise) into params.grammar_parsed. False when it has no rules,
// or when the rule --grammar-rule applies can call itself before reading a
// character (the library would recurse until the stack overflows).
bool load_grammar(whisper_params& params) {
  std::string text = params.grammar;
  if (is_file_exist(params.grammar)) {
    std::ifstream in(params.grammar, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  params.grammar_parsed = grammar_parser::parse(text.c_str());
  if (params.grammar_parsed.rules.empty()) {
    std::fprintf(stderr, "error: failed to parse grammar \"%s\"\n", params.grammar.c_str());
    return false;
  }
  std::fprintf(stderr, "%s: grammar:\n", "main");
  grammar_parser::print_grammar(stderr, params.grammar_parsed);
  std::fprintf(stderr, "\n");

  const auto start = params.grammar_parsed.symbols.find(params.grammar_rule);
  std::string recursive_rule;
  if (!params.grammar_rule.empty() && start != params.grammar_parsed.symbols.end() &&
      grammar_parser::find_left_recursion(params.grammar_parsed, start->second, &recursive_rule)) {
    std::fprintf(stderr, "error: grammar rule '%s' calls itself before reading a character (left recursion)\n",
                 recursive_rule.c_str());
    std::fprintf(stderr, "error: failed to parse grammar \"%s\"\n", params.grammar.c_str());
    return false;
  }
  return true;
}

// The processing line tells the input's length, or "live input" for one
// still arriving.
void print_processing_info(const whisper_params& params, const std::string& input, size_t n_samples, bool live) {
  std::fprintf(stderr, "\n");
  std::fprintf(stderr, "system_info: n_threads = %d / %d | %s\n", params.n_threads * params.n_processors,
               static_cast<int>(std::thread::hardware_concurrency()), whisper_print_system_info());
  std::fprintf(stderr, "\n");
  char length[64];
  if (live) {
    std::snprintf(length, sizeof length, "live input");
  } else {
    std::snprintf(length, sizeof length, "%d samples, %.1f sec", static_cast<int>(n_samples),
                  float(n_samples) / WHISPER_SAMPLE_RATE);
  }
  std::fprintf(stderr,
               "%s: processing '%s' (%s), %d threads, %d processors, %d beams + best of %d, "
               "lang = %s, task = %s, %stimestamps = %d ...\n",
               "main", input.c_str(), length, params.n_threads, params.n_processors, params.beam_size,
               params.best_of, params.language.c_str(), params.translate ? "translate" : "transcribe",
               params.tinydiarize ? "tdrz = 1, " : "", params.no_timestamps ? 0 : 1);
  if (params.print_colors) {
    std::fprintf(stderr, "%s: color scheme: red (low confidence), yellow (medium), green (high confidence)\n",
                 "main");
  } else if (params.print_confidence) {
    std::fprintf(stderr, "%s: confidence: highlighted (low confidence), underlined (medium), dim (high confidence)\n",
                 "main");
  }
  std::fprintf(stderr, "\n");
}

// One input's samples: decoded whole by the audio loader, or taken from
// standard input by a live_input (--live, --raw-f32).
struct input_audio {
  std::vector<float> pcmf32;
  std::vector<std::vector<float>> pcmf32s;
  std::unique_ptr<live_input> stream;
  bool live = false;  // taken while the recognition runs

  const float* samples() const { return stream ? stream->samples() : pcmf32.data(); }
  size_t n_samples() const { return stream ? stream->n_samples() : pcmf32.size(); }
  const std::vector<std::vector<float>>& channels() const { return stream ? stream->channels() : pcmf32s; }
};

// Standard input's reader for --live, started before anything else so that
// a recorder writing into the pipe is never held up, not even while the
// model loads; none otherwise.
std::unique_ptr<live_input> start_live_input(const whisper_params& params) {
  if (!params.live) return nullptr;
  auto stream = std::make_unique<live_input>(STDIN_FILENO, static_cast<uint32_t>(params.raw_f32_rate), params.diarize);
  stream->start();  // a failure is kept and reported at the input's turn
  return stream;
}

// The loader's lines for standard input, once it has been read: its size,
// then what was amiss in it, as for a file.
void print_stdin_read(live_input& stream) {
  std::fprintf(stderr, "%s: read %llu bytes from stdin\n", "read_audio_data",
               static_cast<unsigned long long>(stream.bytes_read()));
  stream.report_warnings();
}

// Reads `input` into `audio`: with --live, standard input's samples only
// begin (the recognition takes the rest as they come); with --raw-f32 alone,
// all of them. False after the reason was printed.
bool read_input(const whisper_params& params, const std::string& input, std::unique_ptr<live_input>& early,
                input_audio& audio) {
  if (input != "-" || (!params.live && params.raw_f32_rate == 0)) {
    return read_audio_data(input, audio.pcmf32, audio.pcmf32s, params.diarize);
  }
  audio.live = params.live;
  if (audio.live && early) {
    audio.stream = std::move(early);
  } else {
    // A later "-" finds standard input at its end, as without --live.
    audio.stream = std::make_unique<live_input>(STDIN_FILENO, static_cast<uint32_t>(params.raw_f32_rate), params.diarize);
    audio.stream->start();
  }
  if (audio.live ? !audio.stream->wait_for_audio() : !audio.stream->take_all()) {
    audio.stream->report_failure();
    return false;
  }
  if (!audio.live) print_stdin_read(*audio.stream);
  return true;
}

// What one input's turn ended in.
enum class turn_result { done, input_failed, recognition_failed };

turn_result transcribe_input(whisper_context* ctx, whisper_params& params, const std::string& input,
                             const std::string& output_name, const char* program, std::unique_ptr<live_input>& early) {
  fout_factory fout(output_name, input);
  if (fout.segment_printer == nullptr) params.print_progress = false;

  input_audio audio;
  if (!read_input(params, input, early, audio)) {
    std::fprintf(stderr, "error: failed to read audio file '%s'\n", input.c_str());
    return turn_result::input_failed;
  }

  if (!whisper_is_multilingual(ctx) && (params.language != "en" || params.translate)) {
    params.language = "en";
    params.translate = false;
    std::fprintf(stderr, "%s: WARNING: model is not multilingual, ignoring language and translation options\n",
                 "main");
  }
  if (params.detect_language) params.language = "auto";

  if (!params.no_prints) print_processing_info(params, input, audio.n_samples(), audio.live);

  print_callback_data callback_data;
  callback_data.params = &params;
  callback_data.stereo_channels = &audio.channels();
  callback_data.progress_mark = 0;
  std::vector<const whisper_grammar_element*> grammar_rules;
  whisper_full_params wparams = build_full_params(params, fout.segment_printer, &callback_data, grammar_rules);
  if (audio.live) {
    wparams.samples_callback = live_input::samples_callback;
    wparams.samples_callback_user_data = audio.stream.get();
  }

  if (whisper_full_parallel(ctx, wparams, audio.samples(), static_cast<int>(audio.n_samples()), params.n_processors) !=
      0) {
    if (audio.live && audio.stream->failed()) {
      audio.stream->report_failure();
      std::fprintf(stderr, "error: failed to read audio file '%s'\n", input.c_str());
      return turn_result::input_failed;
    }
    std::fprintf(stderr, "%s: failed to process audio\n", program);
    return turn_result::recognition_failed;
  }
  if (audio.live) print_stdin_read(*audio.stream);

  const transcript_job job{ctx, params, audio.channels(), input, audio.n_samples()};
  write_transcripts(job, fout);

  if (fout.to_stdout && !fout.stdout_used) {
    std::fprintf(stderr, "warning: '--output-file -' used without any other '--output-*'");
  }
  return (fout.open_failed || fout.write_failed) ? turn_result::input_failed : turn_result::done;
}

}  // namespace

bool is_file_exist(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

int whisper_driver_main(int argc, char** argv) {
  whisper_params params;

  std::vector<std::string> words;
  if (!expand_response_file(argc, argv, &words)) return kStatusResponseFile;
  std::vector<char*> word_ptrs;
  for (std::string& w : words) word_ptrs.push_back(w.data());
  word_ptrs.push_back(nullptr);
  argc = static_cast<int>(words.size());
  argv = word_ptrs.data();

  int status = 0;
  if (!whisper_params_parse(argc, argv, params, &status)) return status;

  int failed = drop_missing_inputs(params.input_files);

  if (params.input_files.empty()) {
    return refuse(argc, argv, params, kStatusBadCommandLine, "no input files specified");
  }
  if (!is_file_exist(params.model)) {
    return refuse(argc, argv, params, kStatusModel, "model file not found '%s'", params.model.c_str());
  }
  if (params.language != "auto" && whisper_lang_id(params.language.c_str()) == -1) {
    return refuse(argc, argv, params, kStatusBadCommandLine, "unknown language '%s'", params.language.c_str());
  }
  if (params.diarize && params.tinydiarize) {
    return refuse(argc, argv, params, kStatusBadCommandLine, "cannot use both --diarize and --tinydiarize");
  }
  const bool reads_stdin = std::find(params.input_files.begin(), params.input_files.end(), "-") != params.input_files.end();
  if (params.live && !reads_stdin) {
    return refuse(argc, argv, params, kStatusBadCommandLine, "--live transcribes standard input: give - as an input");
  }
  if (params.raw_f32_rate > 0 && !reads_stdin) {
    return refuse(argc, argv, params, kStatusBadCommandLine, "--raw-f32 describes standard input: give - as an input");
  }
  if (params.live && params.n_processors > 1) {
    return refuse(argc, argv, params, kStatusBadCommandLine, "--live transcribes with one processor (-p 1)");
  }
  if (params.live && params.vad) {
    return refuse(argc, argv, params, kStatusBadCommandLine, "--live cannot be used with --vad, which needs the whole input");
  }
  std::unique_ptr<live_input> early_stdin = start_live_input(params);

  if (params.no_prints) whisper_log_set(cb_log_disable, nullptr);

  ggml_backend_load_all();

  whisper_context_params cparams;
  if (!build_context_params(params, &cparams)) return kStatusModel;

  context_owner owner(whisper_init_from_file_with_params(params.model.c_str(), cparams));
  whisper_context* ctx = owner.get();
  if (ctx == nullptr) {
    std::fprintf(stderr, "error: failed to initialize whisper context\n");
    return kStatusModel;
  }

  whisper_ctx_init_openvino_encoder(ctx, nullptr, params.openvino_device.c_str(), nullptr);

  if (!params.grammar.empty() && !load_grammar(params)) return kStatusGrammar;

  for (size_t f = 0; f < params.input_files.size(); f++) {
    const std::string input = params.input_files[f];
    const std::string output_name = f < params.output_paths.size() ? params.output_paths[f] : std::string();
    switch (transcribe_input(ctx, params, input, output_name, argv[0], early_stdin)) {
      case turn_result::done:
        break;
      case turn_result::input_failed:
        failed++;
        break;
      case turn_result::recognition_failed:
        return kStatusRecognition;
    }
  }

  if (!params.no_prints) whisper_print_timings(ctx);
  // Freed before the summary line, which stays the last thing the run prints.
  owner.reset();

  if (failed > 0) {
    std::fprintf(stderr, "error: %d input file(s) failed\n", failed);
    return kStatusInputsFailed;
  }
  return kStatusDone;
}

#include "whisper_params.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <thread>
#include <variant>

#include "exit_status.h"
#include "whisper.h"

namespace {

using P = whisper_params;

// How an option reads its value and how the usage shows it.
enum class kind {
  help,         // -h, --help
  version,      // --version
  integer,      // next word, leading integer
  count,        // as integer, from 1 (the library divides by it and sizes buffers from it) to
                // the tensor library's thread maximum (each is a thread; beyond it thread
                // creation fails and the process aborts)
  offset,       // as integer, at least 0 (the library would read before the audio)
  rate,         // a sample rate: a whole integer word (no prefix reading: "48k" is no
                // 48 Hz, nor "48000.5" 48000), 0 (none) or from 1 Hz to what the audio
                // converter takes (miniaudio's 384 kHz)
  real,         // next word, leading real
  real_offset,  // as real, at least 0 (the library would read before the audio)
  real_limit,   // as real; the usage shows "FLT_MAX" for the largest float
  text,         // next word as it is
  regex,        // as text; must be a regular expression the library's engine compiles
  lower_text,   // next word, lower-cased
  append,       // next word appended to a list; the usage shows nothing
  set,          // flag: field = true
  clear,        // flag: field = false; the usage shows the negation
  json_full,    // flag: output_json and output_json_full = true
  heading,      // a usage line that is no option
};

using field_ref = std::variant<std::monostate, int32_t P::*, float P::*, bool P::*,
                               std::string P::*, std::vector<std::string> P::*>;

struct option_row {
  const char* short_name;  // nullptr when there is none
  const char* long_name;   // nullptr for headings
  kind k;
  field_ref field;
  const char* usage;  // printf format, at most one conversion
};

// One row per option, in the order of the usage listing. Parsing matches the
// words exactly, so the order does not matter to it.
const option_row kOptions[] = {
    {"-h", "--help", kind::help, {}, "  -h,        --help                 [default] show this help message and exit\n"},
    {nullptr, "--version", kind::version, {}, "             --version              show version information and exit\n"},
    {"-t", "--threads", kind::count, &P::n_threads, "  -t N,      --threads N            [%-7d] number of threads to use during computation\n"},
    {"-p", "--processors", kind::count, &P::n_processors, "  -p N,      --processors N         [%-7d] number of processors to use during computation\n"},
    {"-ot", "--offset-t", kind::offset, &P::offset_t_ms, "  -ot N,     --offset-t N           [%-7d] time offset in milliseconds\n"},
    {"-on", "--offset-n", kind::integer, &P::offset_n, "  -on N,     --offset-n N           [%-7d] segment index offset\n"},
    {"-d", "--duration", kind::integer, &P::duration_ms, "  -d  N,     --duration N           [%-7d] duration of audio to process in milliseconds\n"},
    {"-mc", "--max-context", kind::integer, &P::max_context, "  -mc N,     --max-context N        [%-7d] maximum number of text context tokens to store\n"},
    {"-ml", "--max-len", kind::integer, &P::max_len, "  -ml N,     --max-len N            [%-7d] maximum segment length in characters\n"},
    {"-sow", "--split-on-word", kind::set, &P::split_on_word, "  -sow,      --split-on-word        [%-7s] split on word rather than on token\n"},
    {"-bo", "--best-of", kind::integer, &P::best_of, "  -bo N,     --best-of N            [%-7d] number of best candidates to keep\n"},
    {"-bs", "--beam-size", kind::integer, &P::beam_size, "  -bs N,     --beam-size N          [%-7d] beam size for beam search\n"},
    {"-ac", "--audio-ctx", kind::integer, &P::audio_ctx, "  -ac N,     --audio-ctx N          [%-7d] audio context size (0 - all)\n"},
    {"-wt", "--word-thold", kind::real, &P::word_thold, "  -wt N,     --word-thold N         [%-7.2f] word timestamp probability threshold\n"},
    {"-et", "--entropy-thold", kind::real, &P::entropy_thold, "  -et N,     --entropy-thold N      [%-7.2f] entropy threshold for decoder fail\n"},
    {"-lpt", "--logprob-thold", kind::real, &P::logprob_thold, "  -lpt N,    --logprob-thold N      [%-7.2f] log probability threshold for decoder fail\n"},
    {"-nth", "--no-speech-thold", kind::real, &P::no_speech_thold, "  -nth N,    --no-speech-thold N    [%-7.2f] no speech threshold\n"},
    {"-tp", "--temperature", kind::real, &P::temperature, "  -tp,       --temperature N        [%-7.2f] The sampling temperature, between 0 and 1\n"},
    {"-tpi", "--temperature-inc", kind::real, &P::temperature_inc, "  -tpi,      --temperature-inc N    [%-7.2f] The increment of temperature, between 0 and 1\n"},
    {"-debug", "--debug-mode", kind::set, &P::debug_mode, "  -debug,    --debug-mode           [%-7s] enable debug mode (eg. dump log_mel)\n"},
    {"-tr", "--translate", kind::set, &P::translate, "  -tr,       --translate            [%-7s] translate from source language to english\n"},
    {"-di", "--diarize", kind::set, &P::diarize, "  -di,       --diarize              [%-7s] stereo audio diarization\n"},
    {"-tdrz", "--tinydiarize", kind::set, &P::tinydiarize, "  -tdrz,     --tinydiarize          [%-7s] enable tinydiarize (requires a tdrz model)\n"},
    {"-nf", "--no-fallback", kind::set, &P::no_fallback, "  -nf,       --no-fallback          [%-7s] do not use temperature fallback while decoding\n"},
    {"-otxt", "--output-txt", kind::set, &P::output_txt, "  -otxt,     --output-txt           [%-7s] output result in a text file\n"},
    {"-ovtt", "--output-vtt", kind::set, &P::output_vtt, "  -ovtt,     --output-vtt           [%-7s] output result in a vtt file\n"},
    {"-osrt", "--output-srt", kind::set, &P::output_srt, "  -osrt,     --output-srt           [%-7s] output result in a srt file\n"},
    {"-olrc", "--output-lrc", kind::set, &P::output_lrc, "  -olrc,     --output-lrc           [%-7s] output result in a lrc file\n"},
    {"-owts", "--output-words", kind::set, &P::output_wts, "  -owts,     --output-words         [%-7s] output script for generating karaoke video\n"},
    {"-fp", "--font-path", kind::text, &P::font_path, "  -fp,       --font-path            [%-7s] path to a monospace font for karaoke video\n"},
    {"-ocsv", "--output-csv", kind::set, &P::output_csv, "  -ocsv,     --output-csv           [%-7s] output result in a CSV file\n"},
    {"-oj", "--output-json", kind::set, &P::output_json, "  -oj,       --output-json          [%-7s] output result in a JSON file\n"},
    {"-ojf", "--output-json-full", kind::json_full, &P::output_json_full, "  -ojf,      --output-json-full     [%-7s] include more information in the JSON file\n"},
    {"-of", "--output-file", kind::append, &P::output_paths, "  -of FNAME, --output-file FNAME    [%-7s] output file path (without file extension)\n"},
    {"-np", "--no-prints", kind::set, &P::no_prints, "  -np,       --no-prints            [%-7s] do not print anything other than the results\n"},
    {"-ps", "--print-special", kind::set, &P::print_special, "  -ps,       --print-special        [%-7s] print special tokens\n"},
    {"-pc", "--print-colors", kind::set, &P::print_colors, "  -pc,       --print-colors         [%-7s] print colors\n"},
    {nullptr, "--print-confidence", kind::set, &P::print_confidence, "             --print-confidence     [%-7s] print confidence\n"},
    {"-pp", "--print-progress", kind::set, &P::print_progress, "  -pp,       --print-progress       [%-7s] print progress\n"},
    {"-nt", "--no-timestamps", kind::set, &P::no_timestamps, "  -nt,       --no-timestamps        [%-7s] do not print timestamps\n"},
    {"-l", "--language", kind::lower_text, &P::language, "  -l LANG,   --language LANG        [%-7s] spoken language ('auto' for auto-detect)\n"},
    {"-dl", "--detect-language", kind::set, &P::detect_language, "  -dl,       --detect-language      [%-7s] exit after automatically detecting language\n"},
    {nullptr, "--prompt", kind::text, &P::prompt, "             --prompt PROMPT        [%-7s] initial prompt (max n_text_ctx/2 tokens)\n"},
    {nullptr, "--carry-initial-prompt", kind::set, &P::carry_initial_prompt, "             --carry-initial-prompt [%-7s] always prepend initial prompt\n"},
    {"-m", "--model", kind::text, &P::model, "  -m FNAME,  --model FNAME          [%-7s] model path\n"},
    {"-f", "--file", kind::append, &P::input_files, "  -f FNAME,  --file FNAME           [%-7s] input audio file path\n"},
    {nullptr, "--live", kind::set, &P::live, "             --live                 [%-7s] transcribe standard input (-) while it arrives\n"},
    {nullptr, "--raw-f32", kind::rate, &P::raw_f32_rate, "             --raw-f32 RATE         [%-7d] standard input is mono float32 samples at RATE Hz (0 - a file)\n"},
    {"-oved", "--ov-e-device", kind::text, &P::openvino_device, "  -oved D,   --ov-e-device DNAME    [%-7s] the OpenVINO device used for encode inference\n"},
    {"-dtw", "--dtw", kind::text, &P::dtw, "  -dtw MODEL --dtw MODEL            [%-7s] compute token-level timestamps\n"},
    {"-ls", "--log-score", kind::set, &P::log_score, "  -ls,       --log-score            [%-7s] log best decoder scores of tokens\n"},
    {"-ng", "--no-gpu", kind::clear, &P::use_gpu, "  -ng,       --no-gpu               [%-7s] disable GPU\n"},
    {"-dev", "--device", kind::integer, &P::gpu_device, "  -dev N,    --device N             [%-7d] GPU device ID (default: 0)\n"},
    {"-fa", "--flash-attn", kind::set, &P::flash_attn, "  -fa,       --flash-attn           [%-7s] enable flash attention\n"},
    {"-nfa", "--no-flash-attn", kind::clear, &P::flash_attn, "  -nfa,      --no-flash-attn        [%-7s] disable flash attention\n"},
    {"-sns", "--suppress-nst", kind::set, &P::suppress_nst, "  -sns,      --suppress-nst         [%-7s] suppress non-speech tokens\n"},
    {nullptr, "--suppress-regex", kind::regex, &P::suppress_regex, "  --suppress-regex REGEX            [%-7s] regular expression matching tokens to suppress\n"},
    {nullptr, "--grammar", kind::text, &P::grammar, "  --grammar GRAMMAR                 [%-7s] GBNF grammar to guide decoding\n"},
    {nullptr, "--grammar-rule", kind::text, &P::grammar_rule, "  --grammar-rule RULE               [%-7s] top-level GBNF grammar rule name\n"},
    {nullptr, "--grammar-penalty", kind::real, &P::grammar_penalty, "  --grammar-penalty N               [%-7.1f] scales down logits of nongrammar tokens\n"},
    {nullptr, nullptr, kind::heading, {}, "\nVoice Activity Detection (VAD) options:\n"},
    {nullptr, "--vad", kind::set, &P::vad, "             --vad                           [%-7s] enable Voice Activity Detection (VAD)\n"},
    {"-vm", "--vad-model", kind::text, &P::vad_model, "  -vm FNAME, --vad-model FNAME               [%-7s] VAD model path\n"},
    {"-vt", "--vad-threshold", kind::real, &P::vad_threshold, "  -vt N,     --vad-threshold N               [%-7.2f] VAD threshold for speech recognition\n"},
    {"-vspd", "--vad-min-speech-duration-ms", kind::integer, &P::vad_min_speech_duration_ms, "  -vspd N,   --vad-min-speech-duration-ms  N [%-7d] VAD min speech duration (0.0-1.0)\n"},
    {"-vsd", "--vad-min-silence-duration-ms", kind::integer, &P::vad_min_silence_duration_ms, "  -vsd N,    --vad-min-silence-duration-ms N [%-7d] VAD min silence duration (to split segments)\n"},
    {"-vmsd", "--vad-max-speech-duration-s", kind::real_limit, &P::vad_max_speech_duration_s, "  -vmsd N,   --vad-max-speech-duration-s   N [%-7s] VAD max speech duration (auto-split longer)\n"},
    {"-vp", "--vad-speech-pad-ms", kind::offset, &P::vad_speech_pad_ms, "  -vp N,     --vad-speech-pad-ms           N [%-7d] VAD speech padding (extend segments)\n"},
    {"-vo", "--vad-samples-overlap", kind::real_offset, &P::vad_samples_overlap, "  -vo N,     --vad-samples-overlap         N [%-7.2f] VAD samples overlap (seconds between segments)\n"},
};

const option_row* find_option(const char* word) {
  for (const option_row& row : kOptions) {
    if ((row.short_name && std::strcmp(word, row.short_name) == 0) ||
        (row.long_name && std::strcmp(word, row.long_name) == 0)) {
      return &row;
    }
  }
  return nullptr;
}

bool takes_value(kind k) {
  switch (k) {
    case kind::integer:
    case kind::count:
    case kind::offset:
    case kind::rate:
    case kind::real:
    case kind::real_offset:
    case kind::real_limit:
    case kind::text:
    case kind::regex:
    case kind::lower_text:
    case kind::append:
      return true;
    default:
      return false;
  }
}

// The whole of `word` as a decimal integer (leading white space and a sign
// allowed, nothing after the digits). False otherwise, or beyond 32 bits.
bool parse_int_whole(const char* word, int32_t* out) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(word, &end, 10);
  if (end == word || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

int bad_number(const char* what, const char* value) {
  std::fprintf(stderr, "error: invalid number '%s' for %s\n", value, what);
  return kStatusBadCommandLine;
}

int below_minimum(const char* word, int minimum, const char* value) {
  std::fprintf(stderr, "error: argument %s needs a value of at least %d, got '%s'\n", word, minimum, value);
  return kStatusBadCommandLine;
}

int above_maximum(const char* word, int maximum, const char* value) {
  std::fprintf(stderr, "error: argument %s needs a value of at most %d, got '%s'\n", word, maximum, value);
  return kStatusBadCommandLine;
}

// Whether `pattern` holds a number of more than nine digits where the regex
// compiler reads one: a back-reference ("\12") or a repetition count
// ("{2,5}"). The compiler reads those into a long without checking for
// overflow (undefined behaviour), and no such number can be valid: the engine
// refuses a pattern of more than 100000 states, and no pattern has that many
// groups.
bool has_overlong_number(const char* pattern) {
  constexpr size_t kMaxDigits = 9;
  bool in_count = false;  // between "{" and "}"
  bool in_set = false;    // between "[" and "]", where "{" and "," are themselves
  const char* p = pattern;
  while (*p != '\0') {
    const bool escape = *p == '\\';
    if (escape || (!in_set && (*p == '{' || (*p == ',' && in_count)))) {
      if (*p == '{') in_count = true;
      ++p;
      size_t digits = 0;
      for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) ++digits;
      if (digits > kMaxDigits) return true;
      // An escaped character other than a digit is only itself ("\{").
      if (escape && digits == 0 && *p != '\0') ++p;
    } else {
      if (*p == '}') in_count = false;
      if (*p == '[') in_set = true;
      if (*p == ']') in_set = false;
      ++p;
    }
  }
  return false;
}

// Whether `pattern` compiles with the engine and grammar the recognition
// library uses for it (std::regex, ECMAScript); it would throw later.
bool is_regex(const char* pattern) {
  if (has_overlong_number(pattern)) return false;
  try {
    std::regex re(pattern);
    return true;
  } catch (const std::regex_error&) {
    return false;
  }
}

// Applies `row` with `value` (nullptr for flags). Returns 0 or the status of a
// rejected value.
int apply(const option_row& row, const char* word, const char* value, P& params) {
  switch (row.k) {
    case kind::integer:
      if (!parse_int_prefix(value, &(params.*std::get<int32_t P::*>(row.field)))) return bad_number(word, value);
      return 0;
    case kind::count:
    case kind::offset: {
      int32_t n = 0;
      if (!parse_int_prefix(value, &n)) return bad_number(word, value);
      const int minimum = row.k == kind::count ? 1 : 0;
      if (n < minimum) return below_minimum(word, minimum, value);
      if (row.k == kind::count && n > GGML_MAX_N_THREADS) return above_maximum(word, GGML_MAX_N_THREADS, value);
      params.*std::get<int32_t P::*>(row.field) = n;
      return 0;
    }
    case kind::rate: {
      constexpr int kMaxRate = 384000;
      int32_t n = 0;
      if (!parse_int_whole(value, &n)) return bad_number(word, value);
      if (n < 0) return below_minimum(word, 0, value);
      if (n > kMaxRate) return above_maximum(word, kMaxRate, value);
      params.*std::get<int32_t P::*>(row.field) = n;
      return 0;
    }
    case kind::real:
    case kind::real_limit:
      if (!parse_real_prefix(value, &(params.*std::get<float P::*>(row.field)))) return bad_number(word, value);
      return 0;
    case kind::real_offset: {
      float v = 0;
      if (!parse_real_prefix(value, &v)) return bad_number(word, value);
      if (v < 0) return below_minimum(word, 0, value);
      params.*std::get<float P::*>(row.field) = v;
      return 0;
    }
    case kind::regex:
      if (!is_regex(value)) {
        std::fprintf(stderr, "error: invalid regular expression '%s' for %s\n", value, word);
        return kStatusBadCommandLine;
      }
      params.*std::get<std::string P::*>(row.field) = value;
      return 0;
    case kind::text:
      params.*std::get<std::string P::*>(row.field) = value;
      return 0;
    case kind::lower_text: {
      std::string& s = params.*std::get<std::string P::*>(row.field);
      s = value;
      whisper_param_turn_lowercase(s);
      return 0;
    }
    case kind::append:
      (params.*std::get<std::vector<std::string> P::*>(row.field)).push_back(value);
      return 0;
    case kind::set:
      params.*std::get<bool P::*>(row.field) = true;
      return 0;
    case kind::clear:
      params.*std::get<bool P::*>(row.field) = false;
      return 0;
    case kind::json_full:
      params.output_json = true;
      params.output_json_full = true;
      return 0;
    case kind::help:
    case kind::version:
    case kind::heading:
      break;
  }
  return 0;
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

void print_usage_line(const option_row& row, const P& params) {
  switch (row.k) {
    case kind::help:
    case kind::version:
    case kind::heading:
      std::fputs(row.usage, stderr);
      return;
    case kind::integer:
    case kind::count:
    case kind::offset:
    case kind::rate:
      std::fprintf(stderr, row.usage, params.*std::get<int32_t P::*>(row.field));
      return;
    case kind::real:
    case kind::real_offset:
      std::fprintf(stderr, row.usage, static_cast<double>(params.*std::get<float P::*>(row.field)));
      return;
    case kind::real_limit: {
      const float v = params.*std::get<float P::*>(row.field);
      std::string text = v == FLT_MAX ? "FLT_MAX" : std::to_string(v);
      std::fprintf(stderr, row.usage, text.c_str());
      return;
    }
    case kind::text:
    case kind::regex:
    case kind::lower_text:
      std::fprintf(stderr, row.usage, (params.*std::get<std::string P::*>(row.field)).c_str());
      return;
    case kind::append:
      std::fprintf(stderr, row.usage, "");
      return;
    case kind::set:
    case kind::json_full:
      std::fprintf(stderr, row.usage, bool_text(params.*std::get<bool P::*>(row.field)));
      return;
    case kind::clear:
      std::fprintf(stderr, row.usage, bool_text(!(params.*std::get<bool P::*>(row.field))));
      return;
  }
}

int default_thread_count() {
  const unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 4 : static_cast<int>(std::min(4u, hw));
}

}  // namespace

whisper_params::whisper_params()
    : n_threads(default_thread_count()),
      best_of(whisper_full_default_params(WHISPER_SAMPLING_GREEDY).greedy.best_of),
      beam_size(whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH).beam_search.beam_size),
      vad_max_speech_duration_s(FLT_MAX) {}

bool parse_int_prefix(const char* word, int32_t* out) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(word, &end, 10);
  if (end == word || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

bool parse_real_prefix(const char* word, float* out) {
  errno = 0;
  char* end = nullptr;
  const float v = std::strtof(word, &end);
  if (end == word) return false;
  // Overflow is out of range; underflow to zero or a subnormal is a fine value.
  if (errno == ERANGE && std::isinf(v)) return false;
  *out = v;
  return true;
}

std::string& whisper_param_turn_lowercase(std::string& s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

int requires_value_error(const std::string& arg) {
  std::fprintf(stderr, "error: argument %s requires value\n", arg.c_str());
  return kStatusBadCommandLine;
}

void whisper_print_usage(int /*argc*/, char** argv, const whisper_params& params) {
  std::fprintf(stderr, "\n");
  std::fprintf(stderr, "usage: %s [options] file0 file1 ...\n", argv[0]);
  std::fprintf(stderr, "supported audio formats: flac, mp3, ogg, wav\n");
  std::fprintf(stderr, "\n");
  std::fprintf(stderr, "options:\n");
  for (const option_row& row : kOptions) print_usage_line(row, params);
  std::fprintf(stderr, "\n");
}

bool whisper_params_parse(int argc, char** argv, whisper_params& params, int* exit_status) {
  if (const char* device = std::getenv("WHISPER_ARG_DEVICE")) {
    if (!parse_int_prefix(device, &params.gpu_device)) {
      *exit_status = bad_number("WHISPER_ARG_DEVICE", device);
      whisper_print_usage(argc, argv, params);
      return false;
    }
  }

  for (int i = 1; i < argc; i++) {
    const char* word = argv[i];
    if (word[0] != '-' || std::strcmp(word, "-") == 0) {
      params.input_files.emplace_back(word);
      continue;
    }

    const option_row* row = find_option(word);
    if (row == nullptr) {
      std::fprintf(stderr, "error: unknown argument: %s\n", word);
      whisper_print_usage(argc, argv, params);
      *exit_status = kStatusBadCommandLine;
      return false;
    }
    if (row->k == kind::help) {
      whisper_print_usage(argc, argv, params);
      *exit_status = kStatusDone;
      return false;
    }
    if (row->k == kind::version) {
      std::fprintf(stdout, "whisper.cpp version: %s\n", whisper_version());
      *exit_status = kStatusDone;
      return false;
    }

    const char* value = nullptr;
    if (takes_value(row->k)) {
      if (i + 1 >= argc) {
        *exit_status = requires_value_error(word);
        return false;
      }
      value = argv[++i];
    }
    if (int status = apply(*row, word, value, params); status != 0) {
      whisper_print_usage(argc, argv, params);
      *exit_status = status;
      return false;
    }
  }
  return true;
}

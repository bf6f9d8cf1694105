// Settings of one orlent-whisper run and the command line that fills them.
//
// One whisper_params exists per run, owned by the driver. Parsing reads the
// environment and the argument words into it; the usage listing prints the
// option table with the values the record currently holds. Both read the same
// option table (whisper_params.cc), so a spelling cannot exist in one and not
// the other.

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grammar_parser.h"

// The karaoke script's font when -fp is not given: a monospace font the
// system installs (on Debian, the package fonts-dejavu-core).
#ifdef __APPLE__
inline constexpr const char* kDefaultFontPath = "/System/Library/Fonts/Supplemental/Courier New Bold.ttf";
#else
inline constexpr const char* kDefaultFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";
#endif

struct whisper_params {
  whisper_params();

  int32_t n_threads;
  int32_t n_processors = 1;
  int32_t offset_t_ms = 0;
  int32_t offset_n = 0;
  int32_t duration_ms = 0;
  int32_t progress_step = 5;
  int32_t max_context = -1;
  int32_t max_len = 0;
  int32_t best_of;
  int32_t beam_size;
  int32_t audio_ctx = 0;

  float word_thold = 0.01f;
  float entropy_thold = 2.40f;
  float logprob_thold = -1.00f;
  float no_speech_thold = 0.6f;
  float grammar_penalty = 100.0f;
  float temperature = 0.0f;
  float temperature_inc = 0.2f;

  bool debug_mode = false;
  bool translate = false;
  bool detect_language = false;
  bool diarize = false;
  bool tinydiarize = false;
  bool split_on_word = false;
  bool no_fallback = false;
  bool output_txt = false;
  bool output_vtt = false;
  bool output_srt = false;
  bool output_wts = false;
  bool output_csv = false;
  bool output_json = false;
  bool output_json_full = false;
  bool output_lrc = false;
  bool no_prints = false;
  bool print_special = false;
  bool print_colors = false;
  bool print_confidence = false;
  bool print_progress = false;
  bool no_timestamps = false;
  bool log_score = false;
  bool use_gpu = true;
  bool flash_attn = true;
  int32_t gpu_device = 0;
  bool suppress_nst = false;
  bool carry_initial_prompt = false;

  std::string language = "en";
  std::string prompt;
  std::string font_path = kDefaultFontPath;
  std::string model = "models/ggml-base.en.bin";
  std::string grammar;
  std::string grammar_rule;
  std::string speaker_turn_marker = " [SPEAKER_TURN]";
  std::string suppress_regex;
  std::string openvino_device = "CPU";
  std::string dtw;

  std::vector<std::string> input_files;
  std::vector<std::string> output_paths;

  // Standard input ("-") transcribed while it arrives, and read as headerless
  // mono 32-bit float samples at this rate (0: an audio file's bytes).
  bool live = false;
  int32_t raw_f32_rate = 0;

  grammar_parser::parse_state grammar_parsed;

  bool vad = false;
  std::string vad_model;
  float vad_threshold = 0.5f;
  int32_t vad_min_speech_duration_ms = 250;
  int32_t vad_min_silence_duration_ms = 100;
  float vad_max_speech_duration_s;
  int32_t vad_speech_pad_ms = 30;
  float vad_samples_overlap = 0.1f;
};

// Reads WHISPER_ARG_DEVICE and then argv[1..argc) into `params`.
//
// Returns true when every word was accepted. Returns false when the process
// is to end now, with the status to end with in `*exit_status`; everything the
// user is to see (usage, version, error) has been written by then.
bool whisper_params_parse(int argc, char** argv, whisper_params& params, int* exit_status);

// Writes the usage text to standard error, with argv[0] as the program name
// and the current values of `params` in the bracketed column.
void whisper_print_usage(int argc, char** argv, const whisper_params& params);

// Writes "error: argument ARG requires value" to standard error and returns
// the status the process ends with.
int requires_value_error(const std::string& arg);

// Lower-cases ASCII letters in place and returns the text.
std::string& whisper_param_turn_lowercase(std::string& s);

// Reading of option values: the leading number of `word`, ignoring anything
// after it. False when the word does not begin with a number or the number
// does not fit a 32-bit integer (or float).
bool parse_int_prefix(const char* word, int32_t* out);
bool parse_real_prefix(const char* word, float* out);

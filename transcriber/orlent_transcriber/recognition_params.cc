#include "recognition_params.h"

#include <cstdio>

#include "segment_printer.h"

namespace {

struct dtw_preset {
  const char* word;
  whisper_alignment_heads_preset preset;
};

const dtw_preset kDtwPresets[] = {
    {"tiny.en", WHISPER_AHEADS_TINY_EN},     {"tiny", WHISPER_AHEADS_TINY},
    {"base.en", WHISPER_AHEADS_BASE_EN},     {"base", WHISPER_AHEADS_BASE},
    {"small.en", WHISPER_AHEADS_SMALL_EN},   {"small", WHISPER_AHEADS_SMALL},
    {"medium.en", WHISPER_AHEADS_MEDIUM_EN}, {"medium", WHISPER_AHEADS_MEDIUM},
    {"large.v1", WHISPER_AHEADS_LARGE_V1},   {"large.v2", WHISPER_AHEADS_LARGE_V2},
    {"large.v3", WHISPER_AHEADS_LARGE_V3},   {"large.v3.turbo", WHISPER_AHEADS_LARGE_V3_TURBO},
};

// Process-wide flags behind the two hooks. Nothing in the program sets them;
// they are where a caller that wants to stop recognition would.
bool g_encoder_stop = false;
bool g_abort = false;

bool encoder_begin_hook(whisper_context*, whisper_state*, void* user_data) {
  return !*static_cast<const bool*>(user_data);
}

bool abort_hook(void* user_data) { return *static_cast<const bool*>(user_data); }

}  // namespace

bool dtw_preset_from_word(const std::string& word, whisper_alignment_heads_preset* preset) {
  for (const dtw_preset& p : kDtwPresets) {
    if (word == p.word) {
      *preset = p.preset;
      return true;
    }
  }
  return false;
}

bool build_context_params(const whisper_params& params, whisper_context_params* cparams) {
  *cparams = whisper_context_default_params();
  cparams->use_gpu = params.use_gpu;
  cparams->flash_attn = params.flash_attn;
  cparams->gpu_device = params.gpu_device;
  if (!params.dtw.empty()) {
    cparams->dtw_token_timestamps = true;
    cparams->dtw_aheads_preset = WHISPER_AHEADS_NONE;
    if (!dtw_preset_from_word(params.dtw, &cparams->dtw_aheads_preset)) {
      std::fprintf(stderr, "error: unknown DTW preset '%s'\n", params.dtw.c_str());
      return false;
    }
  }
  return true;
}

whisper_full_params build_full_params(const whisper_params& params,
                                      whisper_new_segment_callback segment_printer,
                                      print_callback_data* callback_data,
                                      std::vector<const whisper_grammar_element*>& grammar_rules) {
  const bool grammar_in_use = !params.grammar_parsed.rules.empty() && !params.grammar_rule.empty();

  whisper_full_params wparams = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  wparams.strategy = (params.beam_size > 1 || grammar_in_use) ? WHISPER_SAMPLING_BEAM_SEARCH
                                                              : WHISPER_SAMPLING_GREEDY;

  wparams.n_threads = params.n_threads;
  if (params.max_context >= 0) wparams.n_max_text_ctx = params.max_context;
  wparams.offset_ms = params.offset_t_ms;
  wparams.duration_ms = params.duration_ms;

  wparams.translate = params.translate;
  wparams.no_timestamps = params.no_timestamps;
  wparams.print_special = params.print_special;
  wparams.print_progress = params.print_progress;
  wparams.print_realtime = false;
  wparams.print_timestamps = !params.no_timestamps;

  wparams.token_timestamps = params.output_wts || params.output_json_full || params.max_len > 0;
  wparams.thold_pt = params.word_thold;
  wparams.max_len = (params.output_wts && params.max_len == 0) ? 60 : params.max_len;
  wparams.split_on_word = params.split_on_word;

  wparams.debug_mode = params.debug_mode;
  wparams.audio_ctx = params.audio_ctx;
  wparams.tdrz_enable = params.tinydiarize;

  wparams.suppress_regex = params.suppress_regex.empty() ? nullptr : params.suppress_regex.c_str();
  wparams.initial_prompt = params.prompt.c_str();
  wparams.carry_initial_prompt = params.carry_initial_prompt;

  wparams.language = params.language.c_str();
  wparams.detect_language = params.detect_language;
  wparams.suppress_nst = params.suppress_nst;

  wparams.temperature = params.temperature;
  wparams.temperature_inc = params.no_fallback ? 0.0f : params.temperature_inc;
  wparams.entropy_thold = params.entropy_thold;
  wparams.logprob_thold = params.logprob_thold;
  wparams.no_speech_thold = params.no_speech_thold;

  wparams.greedy.best_of = params.best_of;
  wparams.beam_search.beam_size = params.beam_size;

  wparams.vad = params.vad;
  wparams.vad_model_path = params.vad_model.c_str();
  wparams.vad_params.threshold = params.vad_threshold;
  wparams.vad_params.min_speech_duration_ms = params.vad_min_speech_duration_ms;
  wparams.vad_params.min_silence_duration_ms = params.vad_min_silence_duration_ms;
  wparams.vad_params.max_speech_duration_s = params.vad_max_speech_duration_s;
  wparams.vad_params.speech_pad_ms = params.vad_speech_pad_ms;
  wparams.vad_params.samples_overlap = params.vad_samples_overlap;

  grammar_rules = params.grammar_parsed.c_rules();
  if (grammar_in_use) {
    const auto& symbols = params.grammar_parsed.symbols;
    const auto rule = symbols.find(params.grammar_rule);
    if (rule == symbols.end()) {
      std::fprintf(stderr, "%s: warning: grammar rule '%s' not found - skipping grammar sampling\n",
                   "main", params.grammar_rule.c_str());
    } else {
      wparams.grammar_rules = grammar_rules.data();
      wparams.n_grammar_rules = grammar_rules.size();
      wparams.i_start_rule = rule->second;
      wparams.grammar_penalty = params.grammar_penalty;
    }
  }

  wparams.new_segment_callback = segment_printer;
  wparams.new_segment_callback_user_data = callback_data;
  if (params.print_progress) {
    wparams.progress_callback = whisper_print_progress_callback;
    wparams.progress_callback_user_data = callback_data;
  }
  wparams.encoder_begin_callback = encoder_begin_hook;
  wparams.encoder_begin_callback_user_data = &g_encoder_stop;
  wparams.abort_callback = abort_hook;
  wparams.abort_callback_user_data = &g_abort;

  return wparams;
}

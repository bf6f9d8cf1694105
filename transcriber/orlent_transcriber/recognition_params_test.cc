#include "recognition_params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "segment_printer.h"

namespace {

whisper_params parsed(std::vector<std::string> words) {
  words.insert(words.begin(), "orlent-whisper");
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  int status = 0;
  whisper_params params;
  EXPECT_TRUE(whisper_params_parse(static_cast<int>(argv.size()), argv.data(), params, &status));
  return params;
}

struct built {
  whisper_full_params wparams;
  std::string err;
};

built build(const whisper_params& params, whisper_new_segment_callback printer = nullptr,
            print_callback_data* data = nullptr) {
  std::vector<const whisper_grammar_element*> rules;
  testing::internal::CaptureStderr();
  const whisper_full_params w = build_full_params(params, printer, data, rules);
  return {w, testing::internal::GetCapturedStderr()};
}

TEST(DtwPresets, EveryWordMapsToItsPreset) {
  const struct {
    const char* word;
    int preset;
  } cases[] = {
      {"tiny.en", 3},  {"tiny", 4},    {"base.en", 5},  {"base", 6},      {"small.en", 7},  {"small", 8},
      {"medium.en", 9}, {"medium", 10}, {"large.v1", 11}, {"large.v2", 12}, {"large.v3", 13}, {"large.v3.turbo", 14},
  };
  for (const auto& c : cases) {
    const whisper_params params = parsed({"-dtw", c.word});
    whisper_context_params cparams;
    ASSERT_TRUE(build_context_params(params, &cparams)) << c.word;
    EXPECT_TRUE(cparams.dtw_token_timestamps) << c.word;
    EXPECT_EQ(static_cast<int>(cparams.dtw_aheads_preset), c.preset) << c.word;
  }
}

TEST(DtwPresets, UnknownWordsAreRejected) {
  for (const char* word : {"Tiny", "tiny.EN", "large", "large.v3-turbo", " tiny"}) {
    const whisper_params params = parsed({"-dtw", word});
    whisper_context_params cparams;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(build_context_params(params, &cparams)) << word;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("error: unknown DTW preset '") + word + "'\n");
  }
}

TEST(ContextParams, FollowTheSettings) {
  const whisper_context_params defaults = whisper_context_default_params();
  whisper_context_params cparams;
  ASSERT_TRUE(build_context_params(parsed({}), &cparams));
  EXPECT_TRUE(cparams.use_gpu);
  EXPECT_TRUE(cparams.flash_attn);
  EXPECT_EQ(cparams.gpu_device, 0);
  EXPECT_EQ(cparams.dtw_token_timestamps, defaults.dtw_token_timestamps);
  EXPECT_EQ(cparams.dtw_aheads_preset, WHISPER_AHEADS_NONE);

  ASSERT_TRUE(build_context_params(parsed({"-ng", "-nfa", "-dev", "3"}), &cparams));
  EXPECT_FALSE(cparams.use_gpu);
  EXPECT_FALSE(cparams.flash_attn);
  EXPECT_EQ(cparams.gpu_device, 3);
  EXPECT_EQ(cparams.dtw_n_top, defaults.dtw_n_top);
  EXPECT_EQ(cparams.dtw_mem_size, defaults.dtw_mem_size);
}

TEST(FullParams, SamplingStrategy) {
  EXPECT_EQ(build(parsed({})).wparams.strategy, WHISPER_SAMPLING_BEAM_SEARCH);
  EXPECT_EQ(build(parsed({"-bs", "1"})).wparams.strategy, WHISPER_SAMPLING_GREEDY);
  EXPECT_EQ(build(parsed({"-bs", "0"})).wparams.strategy, WHISPER_SAMPLING_GREEDY);
}

TEST(FullParams, PlainFieldsFollowTheSettings) {
  const whisper_params params =
      parsed({"-t", "3", "-ot", "1500", "-d", "2500", "-tr", "-nt", "-ps", "-pp", "-wt", "0.25", "-sow", "-debug",
              "-ac", "768", "-tdrz", "--prompt", "hello", "--carry-initial-prompt", "-l", "de", "-dl", "-sns", "-tp",
              "0.4", "-tpi", "0.3", "-et", "2.0", "-lpt", "-0.5", "-nth", "0.7", "-bo", "7", "-bs", "4", "--vad",
              "-vm", "vad.bin", "-vt", "0.6", "-vspd", "300", "-vsd", "120", "-vmsd", "12.5", "-vp", "40", "-vo",
              "0.2", "--suppress-regex", "^[0-9]+$"});
  const whisper_full_params w = build(params).wparams;
  EXPECT_EQ(w.n_threads, 3);
  EXPECT_EQ(w.offset_ms, 1500);
  EXPECT_EQ(w.duration_ms, 2500);
  EXPECT_TRUE(w.translate);
  EXPECT_TRUE(w.no_timestamps);
  EXPECT_FALSE(w.print_timestamps);
  EXPECT_TRUE(w.print_special);
  EXPECT_TRUE(w.print_progress);
  EXPECT_FALSE(w.print_realtime);
  EXPECT_FLOAT_EQ(w.thold_pt, 0.25f);
  EXPECT_TRUE(w.split_on_word);
  EXPECT_TRUE(w.debug_mode);
  EXPECT_EQ(w.audio_ctx, 768);
  EXPECT_TRUE(w.tdrz_enable);
  EXPECT_STREQ(w.initial_prompt, "hello");
  EXPECT_TRUE(w.carry_initial_prompt);
  EXPECT_STREQ(w.language, "de");
  EXPECT_TRUE(w.detect_language);
  EXPECT_TRUE(w.suppress_nst);
  EXPECT_FLOAT_EQ(w.temperature, 0.4f);
  EXPECT_FLOAT_EQ(w.temperature_inc, 0.3f);
  EXPECT_FLOAT_EQ(w.entropy_thold, 2.0f);
  EXPECT_FLOAT_EQ(w.logprob_thold, -0.5f);
  EXPECT_FLOAT_EQ(w.no_speech_thold, 0.7f);
  EXPECT_EQ(w.greedy.best_of, 7);
  EXPECT_EQ(w.beam_search.beam_size, 4);
  EXPECT_TRUE(w.vad);
  EXPECT_STREQ(w.vad_model_path, "vad.bin");
  EXPECT_FLOAT_EQ(w.vad_params.threshold, 0.6f);
  EXPECT_EQ(w.vad_params.min_speech_duration_ms, 300);
  EXPECT_EQ(w.vad_params.min_silence_duration_ms, 120);
  EXPECT_FLOAT_EQ(w.vad_params.max_speech_duration_s, 12.5f);
  EXPECT_EQ(w.vad_params.speech_pad_ms, 40);
  EXPECT_FLOAT_EQ(w.vad_params.samples_overlap, 0.2f);
  EXPECT_STREQ(w.suppress_regex, "^[0-9]+$");
  // The texts point into the settings, which outlive the call.
  EXPECT_EQ(w.language, params.language.c_str());
}

TEST(FullParams, GreedyDefaultsStayForUnmappedFields) {
  const whisper_full_params greedy = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  const whisper_params params = parsed({});  // the texts point into it
  const whisper_full_params w = build(params).wparams;
  EXPECT_EQ(w.no_context, greedy.no_context);
  EXPECT_EQ(w.single_segment, greedy.single_segment);
  EXPECT_EQ(w.max_tokens, greedy.max_tokens);
  EXPECT_EQ(w.suppress_blank, greedy.suppress_blank);
  EXPECT_EQ(w.max_initial_ts, greedy.max_initial_ts);
  EXPECT_EQ(w.length_penalty, greedy.length_penalty);
  EXPECT_EQ(w.beam_search.patience, greedy.beam_search.patience);
  EXPECT_EQ(w.n_max_text_ctx, greedy.n_max_text_ctx);
  EXPECT_EQ(w.logits_filter_callback, nullptr);
  EXPECT_EQ(w.grammar_rules, nullptr);
  EXPECT_EQ(w.suppress_regex, nullptr);
  EXPECT_STREQ(w.initial_prompt, "");
  EXPECT_STREQ(w.vad_model_path, "");
  EXPECT_FALSE(w.token_timestamps);
  EXPECT_TRUE(w.print_timestamps);
}

TEST(FullParams, DerivedFields) {
  const struct {
    std::vector<std::string> words;
    bool token_timestamps;
    int max_len;
    float temperature_inc;
    int n_max_text_ctx;  // -1: the library default
  } cases[] = {
      {{"-owts"}, true, 60, 0.2f, -1},
      {{"-owts", "-ml", "30"}, true, 30, 0.2f, -1},
      {{"-ml", "30"}, true, 30, 0.2f, -1},
      {{"-ojf"}, true, 0, 0.2f, -1},
      {{"-oj"}, false, 0, 0.2f, -1},
      {{"-nf", "-tpi", "0.5"}, false, 0, 0.0f, -1},
      {{"-tpi", "0.5"}, false, 0, 0.5f, -1},
      {{"-mc", "0"}, false, 0, 0.2f, 0},
      {{"-mc", "-5"}, false, 0, 0.2f, -1},
      {{"-mc", "64"}, false, 0, 0.2f, 64},
  };
  const int default_ctx = whisper_full_default_params(WHISPER_SAMPLING_GREEDY).n_max_text_ctx;
  for (const auto& c : cases) {
    const whisper_full_params w = build(parsed(c.words)).wparams;
    const std::string name = testing::PrintToString(c.words);
    EXPECT_EQ(w.token_timestamps, c.token_timestamps) << name;
    EXPECT_EQ(w.max_len, c.max_len) << name;
    EXPECT_FLOAT_EQ(w.temperature_inc, c.temperature_inc) << name;
    EXPECT_EQ(w.n_max_text_ctx, c.n_max_text_ctx < 0 ? default_ctx : c.n_max_text_ctx) << name;
  }
}

TEST(FullParams, CallbacksAndHooks) {
  print_callback_data data;
  const whisper_full_params quiet = build(parsed({}), whisper_print_segment_callback, &data).wparams;
  EXPECT_EQ(quiet.new_segment_callback, &whisper_print_segment_callback);
  EXPECT_EQ(quiet.new_segment_callback_user_data, &data);
  EXPECT_EQ(quiet.progress_callback, nullptr);
  ASSERT_NE(quiet.encoder_begin_callback, nullptr);
  ASSERT_NE(quiet.abort_callback, nullptr);
  // Nothing sets the flags: recognition goes on and is never aborted.
  EXPECT_TRUE(quiet.encoder_begin_callback(nullptr, nullptr, quiet.encoder_begin_callback_user_data));
  EXPECT_FALSE(quiet.abort_callback(quiet.abort_callback_user_data));
  EXPECT_NE(quiet.encoder_begin_callback_user_data, quiet.abort_callback_user_data);

  const whisper_full_params progress = build(parsed({"-pp"}), nullptr, &data).wparams;
  EXPECT_EQ(progress.new_segment_callback, nullptr);
  EXPECT_EQ(progress.progress_callback, &whisper_print_progress_callback);
  EXPECT_EQ(progress.progress_callback_user_data, &data);
}

TEST(FullParams, GrammarInUse) {
  whisper_params params = parsed({"-bs", "1", "--grammar-penalty", "50"});
  params.grammar_parsed = grammar_parser::parse("root ::= \"yes\" | \"no\"\n");
  ASSERT_FALSE(params.grammar_parsed.rules.empty());

  // Parsed but no start rule: not applied, greedy stays.
  built b = build(params);
  EXPECT_EQ(b.wparams.strategy, WHISPER_SAMPLING_GREEDY);
  EXPECT_EQ(b.wparams.grammar_rules, nullptr);

  params.grammar_rule = "root";
  std::vector<const whisper_grammar_element*> rules;
  const whisper_full_params w = build_full_params(params, nullptr, nullptr, rules);
  EXPECT_EQ(w.strategy, WHISPER_SAMPLING_BEAM_SEARCH);
  EXPECT_EQ(w.grammar_rules, rules.data());
  EXPECT_EQ(w.n_grammar_rules, params.grammar_parsed.rules.size());
  EXPECT_EQ(w.i_start_rule, params.grammar_parsed.symbols.at("root"));
  EXPECT_FLOAT_EQ(w.grammar_penalty, 50.0f);

  params.grammar_rule = "start";
  b = build(params);
  EXPECT_EQ(b.err, "main: warning: grammar rule 'start' not found - skipping grammar sampling\n");
  EXPECT_EQ(b.wparams.strategy, WHISPER_SAMPLING_BEAM_SEARCH);
  EXPECT_EQ(b.wparams.grammar_rules, nullptr);
  EXPECT_EQ(b.wparams.n_grammar_rules, 0u);
}

}  // namespace

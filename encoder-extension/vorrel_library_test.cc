// The hooks inside the recognition library, exercised through its own API
// with the forged small model and the stand-in dispatch library.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ggml-backend.h"
#include "standin_program.h"
#include "testing/encoder_dir.h"
#include "whisper.h"

namespace {

const std::string kModel = std::string(ORLENT_MODEL_DIR) + "/small-en.bin";
const std::string kStandin = ORLENT_STANDIN;

// Library log lines at information level and above, kept per test.
std::vector<std::pair<ggml_log_level, std::string>> g_log;

void keep_log(ggml_log_level level, const char* text, void*) {
  if (level == GGML_LOG_LEVEL_CONT && !g_log.empty()) {
    g_log.back().second += text;
  } else if (level == GGML_LOG_LEVEL_INFO || level == GGML_LOG_LEVEL_WARN ||
             level == GGML_LOG_LEVEL_ERROR) {
    g_log.emplace_back(level, text);
  }
}

class VorrelLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    whisper_log_set(keep_log, nullptr);
  }
  void TearDown() override { whisper_log_set(nullptr, nullptr); }

  // A context for the small model; the external encoder is on when `d` is
  // given.
  static whisper_context* load(const encoder_dir* d) {
    scoped_env enc("VORREL_ENCODER", d ? d->dir().c_str() : nullptr);
    scoped_env lib("VORREL_DYLIB", kStandin.c_str());
    // The library's compute back ends are loaded by whoever uses it, once.
    static const bool backends_loaded = (ggml_backend_load_all(), true);
    (void)backends_loaded;
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = false;
    return whisper_init_from_file_with_params(kModel.c_str(), params);
  }

  static bool logged(ggml_log_level level, const std::string& text) {
    return std::find(g_log.begin(), g_log.end(), std::make_pair(level, text)) != g_log.end();
  }
};

// The stand-in records into `d` for as long as this lives (releases happen
// long after set-up).
struct records {
  explicit records(const encoder_dir& d)
      : log("VORREL_STANDIN_LOG", d.log_path().c_str()),
        dump("VORREL_STANDIN_DUMP", d.dump_dir().c_str()) {}
  scoped_env log, dump;
};

uint16_t narrow(float v) {
  const _Float16 f = static_cast<_Float16>(v);
  uint16_t h;
  std::memcpy(&h, &f, sizeof h);
  return h;
}

TEST_F(VorrelLibrary, StateCreationLoadsTheEncoderAndLogsAtInformationLevel) {
  encoder_dir d(kSmallMelCount, kSmallOutCount, kSmallOutCount);
  records rec(d);
  whisper_context* ctx = load(&d);
  ASSERT_NE(ctx, nullptr);
  const std::string dir = d.dir();
  // In this order, around the set-up, and before the compute buffers.
  std::vector<std::string> lines;
  for (const auto& [level, text] : g_log) {
    if (text.rfind("whisper_init_state: ", 0) == 0) lines.push_back(text);
  }
  const std::vector<std::string> head = {
      "whisper_init_state: loading Vorrel encoder from '" + dir + "'\n",
      "whisper_init_state: compiling for the ANE (one time) ...\n",
      "whisper_init_state: Vorrel encoder loaded\n"};
  auto at = std::search(lines.begin(), lines.end(), head.begin(), head.end());
  ASSERT_NE(at, lines.end()) << "Vorrel lines missing or out of order";
  for (const std::string& line : head) EXPECT_TRUE(logged(GGML_LOG_LEVEL_INFO, line)) << line;
  const auto conv = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("compute buffer (conv)") != std::string::npos;
  });
  EXPECT_GT(conv - lines.begin(), at - lines.begin()) << "set-up must precede the compute buffers";
  const auto kv = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("kv pad  size") != std::string::npos;
  });
  EXPECT_LT(kv - lines.begin(), at - lines.begin()) << "set-up must follow the caches";
  // The library's own encoder graph is not even allocated.
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("compute buffer (encode)"), std::string::npos) << line;
  }

  EXPECT_EQ(d.calls(), (std::vector<std::string>{d.compile_record(1), "set_input P1 pos_in 96000"}));
  whisper_free(ctx);
  EXPECT_EQ(d.calls().back(), "release P1");
}

TEST_F(VorrelLibrary, EachStateHasItsOwnProgram) {
  encoder_dir d(kSmallMelCount, kSmallOutCount, kSmallOutCount);
  records rec(d);
  whisper_context* ctx = load(&d);
  ASSERT_NE(ctx, nullptr);
  whisper_state* second;
  {
    scoped_env enc("VORREL_ENCODER", d.dir().c_str());
    scoped_env lib("VORREL_DYLIB", kStandin.c_str());
    second = whisper_init_state(ctx);
  }
  ASSERT_NE(second, nullptr);
  whisper_free_state(second);
  whisper_free(ctx);
  EXPECT_EQ(d.calls(), (std::vector<std::string>{
                           d.compile_record(1), "set_input P1 pos_in 96000", d.compile_record(2),
                           "set_input P2 pos_in 96000", "release P2", "release P1"}));
}

TEST_F(VorrelLibrary, AFailedSetUpFailsTheContextWithAnErrorLine) {
  encoder_dir d(kSmallMelCount, kSmallOutCount, kSmallOutCount);
  d.put("ports.txt", "mel_in 240000\npos_in 96000\n");
  records rec(d);
  whisper_context* ctx = load(&d);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_TRUE(logged(GGML_LOG_LEVEL_ERROR,
                     "whisper_init_state: failed to load Vorrel encoder from '" + d.dir() + "'\n"));
  EXPECT_FALSE(logged(GGML_LOG_LEVEL_INFO, "whisper_init_state: Vorrel encoder loaded\n"));
  EXPECT_EQ(d.calls(), std::vector<std::string>{});
}

TEST_F(VorrelLibrary, WithoutTheVariableNothingIsLoaded) {
  encoder_dir d(kSmallMelCount, kSmallOutCount, kSmallOutCount);
  records rec(d);
  whisper_context* ctx = load(nullptr);
  ASSERT_NE(ctx, nullptr);
  for (const auto& [level, text] : g_log) {
    EXPECT_EQ(text.find("Vorrel"), std::string::npos) << text;
  }
  EXPECT_TRUE(std::any_of(g_log.begin(), g_log.end(), [](const auto& l) {
    return l.second.find("compute buffer (encode)") != std::string::npos;
  }));
  whisper_free(ctx);
  EXPECT_EQ(d.calls(), std::vector<std::string>{});
}

// The window handed over is the library's convolution input: bands rows of
// 2 x n_ctx frames from the requested offset, zero past the spectrogram's end.
TEST_F(VorrelLibrary, TheEncoderPassSendsTheSpectrogramWindowInTheLibrarysLayout) {
  encoder_dir d(kSmallMelCount, kSmallOutCount, kSmallOutCount);
  records rec(d);
  whisper_context* ctx = load(&d);
  ASSERT_NE(ctx, nullptr);

  constexpr int kLen = 3100, kOffset = 200;
  auto value = [](int band, int frame) { return 0.001f * frame - 0.5f * band + 0.03125f; };
  std::vector<float> mel(kLen * kSmallMels);
  for (int b = 0; b < static_cast<int>(kSmallMels); ++b) {
    for (int f = 0; f < kLen; ++f) mel[b * kLen + f] = value(b, f);
  }
  ASSERT_EQ(whisper_set_mel(ctx, mel.data(), kLen, kSmallMels), 0);
  ASSERT_EQ(whisper_encode(ctx, kOffset, 2), 0);

  const size_t frames = 2 * kSmallAudioCtx;
  std::vector<uint16_t> expected(kSmallMelCount, 0);
  for (size_t b = 0; b < kSmallMels; ++b) {
    for (size_t f = 0; f + kOffset < kLen && f < frames; ++f) {
      expected[b * frames + f] = narrow(value(b, f + kOffset));
    }
  }
  const std::vector<uint16_t> sent = d.dumped(1, 2, "mel_in");
  ASSERT_EQ(sent.size(), expected.size());
  EXPECT_TRUE(sent == expected) << "the window differs from the spectrogram slice";
  EXPECT_EQ(d.calls(), (std::vector<std::string>{d.compile_record(1), "set_input P1 pos_in 96000",
                                                 "set_input P1 mel_in 240000", "execute P1",
                                                 "get_output P1 enc_out 96000"}));
  whisper_free(ctx);
}

TEST_F(VorrelLibrary, AWindowOfAnotherSizeFailsTheEncoderPass) {
  encoder_dir d(kSmallMelCount - 1, kSmallOutCount, kSmallOutCount);
  records rec(d);
  whisper_context* ctx = load(&d);
  ASSERT_NE(ctx, nullptr);
  const std::vector<float> mel(3000 * kSmallMels, 0.5f);
  ASSERT_EQ(whisper_set_mel(ctx, mel.data(), 3000, kSmallMels), 0);
  stderr_capture err;
  EXPECT_NE(whisper_encode(ctx, 0, 2), 0);
  EXPECT_EQ(err.finish(), "vorrel: mel size 240000 != 239999\n");
  whisper_free(ctx);
}

// ---------------------------------------------------------------------------
// The strongest check of the output side: a stand-in program that computes
// the model's own encoder from its weights. The decoder's logits after an
// external pass must then agree with those after the library's own pass,
// up to the half-precision boundary. (Measured: a largest difference of
// about 0.2% of the logits' spread, against about 5x the spread for a
// program with the right sizes and other values.) Flash attention is off in
// these contexts: its half-precision accumulation in the library's own
// encoder would blur the comparison.
// ---------------------------------------------------------------------------

std::vector<float> test_audio() {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> samples(16000 * 6);
  for (size_t i = 0; i < samples.size(); ++i) {
    const float t = i / 16000.0f;
    samples[i] = 0.3f * std::sin(2 * M_PI * 220 * t) * std::sin(2 * M_PI * 0.7f * t) +
                 0.2f * std::sin(2 * M_PI * 1250 * t) + noise(random);
  }
  return samples;
}

// The next-token logits after the start-of-transcript prompt.
std::vector<float> logits_after_encoding(whisper_context* ctx) {
  const std::vector<float> audio = test_audio();
  EXPECT_EQ(whisper_pcm_to_mel(ctx, audio.data(), audio.size(), 2), 0);
  EXPECT_EQ(whisper_encode(ctx, 0, 2), 0);
  const whisper_token prompt[] = {whisper_token_sot(ctx), whisper_token_not(ctx)};
  EXPECT_EQ(whisper_decode(ctx, prompt, 2, 0, 2), 0);
  const int n_vocab = whisper_n_vocab(ctx);
  const float* last = whisper_get_logits(ctx) + n_vocab;
  return std::vector<float>(last, last + n_vocab);
}

struct comparison {
  double max_difference;
  double mean_difference;
  double spread;  // standard deviation of the reference logits
  bool same_best;
};

comparison compare(const std::vector<float>& reference, const std::vector<float>& other) {
  comparison c{0, 0, 0, false};
  double mean = 0;
  for (float v : reference) mean += v;
  mean /= reference.size();
  for (size_t i = 0; i < reference.size(); ++i) {
    c.max_difference = std::max(c.max_difference, std::fabs(double(reference[i]) - other[i]));
    c.mean_difference += std::fabs(double(reference[i]) - other[i]) / reference.size();
    c.spread += (reference[i] - mean) * (reference[i] - mean);
  }
  c.spread = std::sqrt(c.spread / reference.size());
  c.same_best = std::max_element(reference.begin(), reference.end()) - reference.begin() ==
                std::max_element(other.begin(), other.end()) - other.begin();
  return c;
}

TEST_F(VorrelLibrary, AnExternalEncoderComputingTheModelMatchesTheLibrarysOwn) {
  std::vector<float> positions;
  ASSERT_TRUE(read_model_tensor(kModel, "encoder.positional_embedding", &positions));
  ASSERT_EQ(positions.size(), kSmallOutCount);
  std::vector<uint16_t> pos_halves;
  for (float v : positions) pos_halves.push_back(narrow(v));

  whisper_context* own = load(nullptr);
  ASSERT_NE(own, nullptr);
  const std::vector<float> reference = logits_after_encoding(own);
  whisper_free(own);

  encoder_dir real(kSmallMelCount, kSmallOutCount, kSmallOutCount, "whisper-encoder " + kModel);
  real.put("pos.f16", halves_bytes(pos_halves));
  whisper_context* external = load(&real);
  ASSERT_NE(external, nullptr);
  const comparison matched = compare(reference, logits_after_encoding(external));
  whisper_free(external);

  // Control: an external program with the right sizes but other values.
  encoder_dir other(kSmallMelCount, kSmallOutCount, kSmallOutCount, "mix");
  whisper_context* control = load(&other);
  ASSERT_NE(control, nullptr);
  const comparison differed = compare(reference, logits_after_encoding(control));
  whisper_free(control);

  EXPECT_TRUE(matched.same_best);
  EXPECT_LT(matched.max_difference, 0.01 * matched.spread)
      << "max difference " << matched.max_difference << ", spread " << matched.spread;
  EXPECT_GT(differed.max_difference, 0.2 * differed.spread)
      << "the control should move the logits: max difference " << differed.max_difference;
}

}  // namespace

// Tests of the model forge: its pieces, its command line, and above all that
// the real library loads and runs what it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "forge_options.h"
#include "forge_vocab.h"
#include "ggml-backend.h"
#include "ggml.h"
#include "half_precision.h"
#include "mel_filters.h"
#include "seeded_random.h"
#include "testing/child_process.h"
#include "vad_forge.h"
#include "whisper.h"
#include "whisper_forge.h"
#include "whisper_model_file.h"
#include "whisper_requantize.h"
#include "whisper_shape.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSampleRate = 16000;

void DropLibraryLog(ggml_log_level, const char*, void*) {}

// gtest runs SetUp once, before the first test, so each test finds the log silenced and the back
// ends loaded. Registration hands the object to gtest, which deletes it; nothing here may free it.
class QuietLibrary : public ::testing::Environment {
 public:
  void SetUp() override {
    whisper_log_set(DropLibraryLog, nullptr);
    // The library's compute back ends are loaded by whoever uses it.
    ggml_backend_load_all();
  }
};
::testing::Environment* const quiet_library =
    ::testing::AddGlobalTestEnvironment(new QuietLibrary);

std::string ModelPath(const std::string& file) { return std::string(ORLENT_MODEL_DIR) + "/" + file; }

// Runs the built program as a child, which shows what direct calls to the forge cannot: main's
// exit status and what goes to each output stream.
orlent::testing::ProgramResult RunForge(std::vector<std::string> args) {
  orlent::testing::ProgramOptions options;
  options.arguments = std::move(args);
  return orlent::testing::runProgram(ORLENT_FORGE_PROGRAM, options);
}

using orlent::testing::readFile;
using orlent::testing::ScratchDirectory;

// A tone whose loudness swells and fades three times a second.
std::vector<float> Warble(double seconds, float amplitude) {
  // The count is truncated to whole samples: 1.5 seconds at 16000 a second gives 24000.
  std::vector<float> samples(static_cast<size_t>(seconds * kSampleRate));
  const double pi = std::acos(-1.0);
  for (size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    // The loudness factor runs from 0.2 to 1.0, so no sample goes beyond the amplitude and the
    // tone never fades out entirely. With amplitude 0.3 the quietest peaks are near 0.06, which
    // keeps the whole tone apart from true silence in the voice-activity tests.
    samples[i] = static_cast<float>(amplitude * std::sin(2 * pi * 440 * t) *
                                    (0.6 + 0.4 * std::sin(2 * pi * 3 * t)));
  }
  return samples;
}

// Strict enough for the test: lead bytes announce exactly the continuation
// bytes that follow, no overlong two-byte forms, nothing past U+10FFFF.
bool IsValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t extra;
    // Leads 0x80 to 0xBF are stray continuation bytes, and 0xC0 or 0xC1 could only begin an
    // overlong form, so both ranges reach the final return.
    if (lead < 0x80) extra = 0;
    else if (lead >= 0xC2 && lead < 0xE0) extra = 1;
    else if (lead >= 0xE0 && lead < 0xF0) extra = 2;
    else if (lead >= 0xF0 && lead < 0xF5) extra = 3;
    else return false;
    // i + extra is the index of the character's last byte. For a text of five bytes whose last is
    // 0xC3, i is 4 and extra is 1, so 5 >= 5 rejects it before the loop below could read past the
    // end.
    if (i + extra >= text.size()) return false;  // cut short
    for (size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// The parameters come by value, so switching the GPU off leaves the caller's copy alone. The
// result is null when loading fails; otherwise the caller owns it and must pass it to
// whisper_free.
whisper_context* LoadModel(const std::string& path, whisper_context_params params) {
  params.use_gpu = false;
  return whisper_init_from_file_with_params(path.c_str(), params);
}

whisper_full_params QuickParams(whisper_context* ctx) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  // One thread: on a shared two-core machine a second one mostly waits.
  params.n_threads = 1;
  params.temperature_inc = 0.0f;  // random weights fail every quality check: no retries
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  // "auto" makes the library detect the language first, so a multilingual model runs that path
  // too; an English-only model has no language to detect. Both strings are literals, so the
  // pointer stays valid after this function returns.
  params.language = whisper_is_multilingual(ctx) ? "auto" : "en";
  return params;
}

// ---------------------------------------------------------------------------
// The models the build forges into ORLENT_MODEL_DIR.

struct BuiltModel {
  // The name inside ORLENT_MODEL_DIR; the part before the dot also becomes the test's name.
  const char* file;
  const char* shape;
  bool multilingual;
  const char* type;  // as the library names it, from the audio layer count
};

// The small shape appears with both vocabularies, so a failure in one of its rows points at the
// vocabulary rather than the layers. Its type reads "unknown" because the library names only
// certain audio layer counts; the tiny shape's count is one of them.
const BuiltModel kBuiltModels[] = {
    {"small-en.bin", "small", false, "unknown"},
    {"small-multi.bin", "small", true, "unknown"},
    {"tiny-en.bin", "tiny", false, "tiny"},
};

// gtest finds this by argument-dependent lookup and prints the file name for a failing parameter
// instead of the struct's raw bytes. It has to stay in the same namespace as BuiltModel.
void PrintTo(const BuiltModel& model, std::ostream* out) { *out << model.file; }

class BuiltModelTest : public ::testing::TestWithParam<BuiltModel> {};

// Compares what the library read from the file's header with the shape table, then checks where
// the ordinary tokens end and the special ones begin.
TEST_P(BuiltModelTest, LoadsWithItsShapeAndVocabulary) {
  const BuiltModel& model = GetParam();
  const WhisperShape* shape = FindWhisperShape(model.shape);
  ASSERT_NE(shape, nullptr);
  whisper_context* ctx = LoadModel(ModelPath(model.file), whisper_context_default_params());
  ASSERT_NE(ctx, nullptr) << model.file;

  EXPECT_EQ(whisper_model_n_audio_ctx(ctx), shape->n_audio_ctx);
  EXPECT_EQ(whisper_model_n_audio_state(ctx), shape->n_audio_state);
  EXPECT_EQ(whisper_model_n_audio_head(ctx), shape->n_audio_head);
  EXPECT_EQ(whisper_model_n_audio_layer(ctx), shape->n_audio_layer);
  EXPECT_EQ(whisper_model_n_text_ctx(ctx), shape->n_text_ctx);
  EXPECT_EQ(whisper_model_n_text_state(ctx), shape->n_text_state);
  EXPECT_EQ(whisper_model_n_text_head(ctx), shape->n_text_head);
  EXPECT_EQ(whisper_model_n_text_layer(ctx), shape->n_text_layer);
  EXPECT_EQ(whisper_model_n_mels(ctx), 80);
  EXPECT_STREQ(whisper_model_type_readable(ctx), model.type);
  EXPECT_EQ(whisper_is_multilingual(ctx) != 0, model.multilingual);
  // The multilingual vocabulary has one more ordinary token, 50257 against 50256, and both kinds
  // have the same 1608 ids above them: 51865 - 50257 = 51864 - 50256. One token too many or too
  // few in the file would shift the special ids checked below.
  EXPECT_EQ(whisper_n_vocab(ctx), model.multilingual ? 51865 : 51864);

  // The file lists exactly the ordinary tokens: the last one is ours and the
  // next id is the end-of-text token the loader names itself.
  const whisper_token eot = whisper_token_eot(ctx);
  EXPECT_EQ(eot, model.multilingual ? 50257 : 50256);
  const ForgedVocabulary vocabulary =
      ForgeVocabulary(OrdinaryTokenCount(model.multilingual ? WhisperVocab::kMultilingual
                                                            : WhisperVocab::kEnglish));
  // Comparing with a std::string compares the text. The two lines below have a character pointer
  // on both sides, so they need the STREQ form; EXPECT_EQ would compare addresses.
  EXPECT_EQ(whisper_token_to_str(ctx, eot - 1), vocabulary.tokens[eot - 1]);
  EXPECT_STREQ(whisper_token_to_str(ctx, eot), "[_EOT_]");
  EXPECT_STREQ(whisper_token_to_str(ctx, whisper_token_beg(ctx)), "[_BEG_]");
  whisper_free(ctx);
}

// Random weights give no predictable text, so this checks only what must hold for whatever comes
// out: a status of 0, at least one segment, text that is not null, and times in order. A segment
// may start and end at the same time.
TEST_P(BuiltModelTest, TranscribesSyntheticAudio) {
  const BuiltModel& model = GetParam();
  whisper_context* ctx = LoadModel(ModelPath(model.file), whisper_context_default_params());
  ASSERT_NE(ctx, nullptr) << model.file;
  const std::vector<float> audio = Warble(1.5, 0.3f);
  ASSERT_EQ(whisper_full(ctx, QuickParams(ctx), audio.data(), static_cast<int>(audio.size())), 0);
  const int n_segments = whisper_full_n_segments(ctx);
  EXPECT_GE(n_segments, 1) << "random weights still emit some text";
  for (int i = 0; i < n_segments; ++i) {
    EXPECT_NE(whisper_full_get_segment_text(ctx, i), nullptr);
    EXPECT_LE(whisper_full_get_segment_t0(ctx, i), whisper_full_get_segment_t1(ctx, i));
  }
  whisper_free(ctx);
}

INSTANTIATE_TEST_SUITE_P(Forged, BuiltModelTest, ::testing::ValuesIn(kBuiltModels),
                         [](const ::testing::TestParamInfo<BuiltModel>& info) {
                           // gtest accepts only letters, digits and underscores here, and the
                           // names must differ from each other. "small-en.bin" loses its extension
                           // and becomes "small_en".
                           std::string name = info.param.file;
                           name = name.substr(0, name.find('.'));
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

// The tiny shape has the real tiny model's 4 text layers of 6 heads, so the
// tiny presets fit it. (A preset that does not fit makes whisper_init_state
// fail, and the library then crashes instead of returning null: no case here.)
whisper_context_params DtwParams(whisper_alignment_heads_preset preset) {
  whisper_context_params params = whisper_context_default_params();
  // DTW timing reads the cross-attention weights, which flash attention does not give out, and the
  // library turns the timing off when both are requested. With this line gone, the contexts might
  // still load but no token would get a time.
  params.flash_attn = false;
  params.dtw_token_timestamps = true;
  params.dtw_aheads_preset = preset;
  params.dtw_n_top = 4;  // read by WHISPER_AHEADS_N_TOP_MOST only
  return params;
}

TEST(TinyModelTest, LoadsWithTheTinyAlignmentHeadPresets) {
  const std::pair<const char*, whisper_alignment_heads_preset> presets[] = {
      {"tiny.en", WHISPER_AHEADS_TINY_EN},
      {"tiny", WHISPER_AHEADS_TINY},
      {"top 4 layers", WHISPER_AHEADS_N_TOP_MOST},
  };
  for (const auto& [name, preset] : presets) {
    whisper_context* ctx = LoadModel(ModelPath("tiny-en.bin"), DtwParams(preset));
    // EXPECT rather than ASSERT lets the remaining presets run after a failure; whisper_free
    // accepts the null context that this leaves.
    EXPECT_NE(ctx, nullptr) << name;
    whisper_free(ctx);
  }
}

TEST(TinyModelTest, TimesTokensWithTheTinyEnPreset) {
  whisper_context* ctx = LoadModel(ModelPath("tiny-en.bin"), DtwParams(WHISPER_AHEADS_TINY_EN));
  ASSERT_NE(ctx, nullptr);
  const std::vector<float> audio = Warble(1.5, 0.3f);
  ASSERT_EQ(whisper_full(ctx, QuickParams(ctx), audio.data(), static_cast<int>(audio.size())), 0);
  // A token without a DTW time carries -1, while 0 is a real time at the start of the audio, hence
  // the >= 0 below. The count runs over all segments, and one timed token is enough to pass.
  int timed = 0;
  for (int s = 0; s < whisper_full_n_segments(ctx); ++s) {
    for (int t = 0; t < whisper_full_n_tokens(ctx, s); ++t) {
      if (whisper_full_get_token_data(ctx, s, t).t_dtw >= 0) ++timed;
    }
  }
  EXPECT_GT(timed, 0) << "no token got a DTW time";
  whisper_free(ctx);
}

// ---------------------------------------------------------------------------
// Determinism.

struct SeedCase {
  const char* name;
  bool vad;
  const char* type;  // of the Whisper model
  WhisperVocab vocab;
  int32_t n_mels;
  uint64_t seed_a, seed_b;
  // Whether the two files must be identical; false demands that they differ somewhere.
  bool same_bytes;
};

const SeedCase kSeedCases[] = {
    {"whisper, same seed", false, "f16", WhisperVocab::kEnglish, 80, 7, 7, true},
    {"whisper, other seed", false, "f16", WhisperVocab::kEnglish, 80, 7, 8, false},
    {"q5_1 v3 128 bands, same seed", false, "q5_1", WhisperVocab::kV3, 128, 7, 7, true},
    {"q5_1 v3 128 bands, other seed", false, "q5_1", WhisperVocab::kV3, 128, 7, 8, false},
    {"q4_0, same seed", false, "q4_0", WhisperVocab::kMultilingual, 80, 9, 9, true},
    {"vad, same seed", true, "", WhisperVocab::kEnglish, 80, 7, 7, true},
    {"vad, other seed", true, "", WhisperVocab::kEnglish, 80, 7, 8, false},
};

TEST(DeterminismTest, SeedDecidesTheBytes) {
  for (const SeedCase& c : kSeedCases) {
    ScratchDirectory dir;
    std::string error;
    const std::string a = dir.file("a.bin"), b = dir.file("b.bin");
    if (c.vad) {
      ASSERT_TRUE(ForgeVadModel(c.seed_a, a, &error)) << c.name << ": " << error;
      ASSERT_TRUE(ForgeVadModel(c.seed_b, b, &error)) << c.name << ": " << error;
    } else {
      WhisperShape shape = *FindWhisperShape("small");
      shape.n_mels = c.n_mels;
      const WeightType& type = *FindWeightType(c.type);
      ASSERT_TRUE(ForgeWhisperModel(shape, c.vocab, type, c.seed_a, a, &error)) << c.name << ": " << error;
      ASSERT_TRUE(ForgeWhisperModel(shape, c.vocab, type, c.seed_b, b, &error)) << c.name << ": " << error;
    }
    const std::string bytes_a = readFile(a), bytes_b = readFile(b);
    ASSERT_FALSE(bytes_a.empty()) << c.name;
    EXPECT_EQ(bytes_a.size(), bytes_b.size()) << c.name << ": the seed changes weights only";
    EXPECT_EQ(bytes_a == bytes_b, c.same_bytes) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Vocabulary.

// What each of SplitTokenPairs() spells when joined, in the same order.
const char* const kSplitPairTexts[] = {
    u8" café", u8" über", u8" mañana", u8" привет", u8" 日", u8" 本", u8" 😀", u8" 😀", u8" 😀",
};

// Looks up both halves of each pair in the loaded model, not in the forge's own list, so it also
// proves that tokens holding broken UTF-8 survive being written and read back.
TEST(VocabularyTest, CharactersSplitAcrossTokensJoinToValidUtf8) {
  whisper_context* ctx = LoadModel(ModelPath("small-en.bin"), whisper_context_default_params());
  ASSERT_NE(ctx, nullptr);
  std::map<std::string, whisper_token> ids;
  // Reverses the vocabulary, from text to id. Stopping at the end-of-text id leaves out the
  // special tokens, whose names the loader makes up. Were two tokens to share a text, the later id
  // would win.
  for (whisper_token id = 0; id < whisper_token_eot(ctx); ++id) ids[whisper_token_to_str(ctx, id)] = id;

  const auto& pairs = SplitTokenPairs();
  // The pairs and the expected texts match by position, so a length mismatch must stop the test
  // before the loop indexes the shorter array.
  ASSERT_EQ(pairs.size(), std::size(kSplitPairTexts));
  for (size_t i = 0; i < pairs.size(); ++i) {
    const std::string head(pairs[i].head), tail(pairs[i].tail);
    SCOPED_TRACE(kSplitPairTexts[i]);
    // Asserted before the lookup because operator[] on a missing key would insert id 0, and the
    // test would go on with the wrong token.
    ASSERT_TRUE(ids.count(head)) << "head missing from the loaded vocabulary";
    ASSERT_TRUE(ids.count(tail)) << "tail missing from the loaded vocabulary";
    const std::string joined = std::string(whisper_token_to_str(ctx, ids[head])) +
                               whisper_token_to_str(ctx, ids[tail]);
    // For " café" the é is the bytes C3 A9, so a head cut inside it must be " caf" plus C3, with
    // A9 left for the tail. Neither half is valid by itself; joined in order they are.
    EXPECT_FALSE(IsValidUtf8(head)) << "the head should end inside a character";
    EXPECT_TRUE(IsValidUtf8(joined));
    EXPECT_EQ(joined, kSplitPairTexts[i]);
  }
  whisper_free(ctx);
}

TEST(VocabularyTest, TokenizerRoundTripsWordsAndMultiByteText) {
  whisper_context* ctx = LoadModel(ModelPath("small-en.bin"), whisper_context_default_params());
  ASSERT_NE(ctx, nullptr);
  for (const char* text : {" hello world", u8" café über 日本", " zzq!"}) {
    // A token covers at least one byte, and the longest text here, with the Japanese characters,
    // has 19 bytes, so 64 slots are enough. whisper_tokenize returns a negative count when the
    // buffer is too small, which the assertion below would catch.
    std::vector<whisper_token> tokens(64);
    const int n = whisper_tokenize(ctx, text, tokens.data(), static_cast<int>(tokens.size()));
    ASSERT_GT(n, 0) << text;
    std::string joined;
    for (int i = 0; i < n; ++i) joined += whisper_token_to_str(ctx, tokens[i]);
    // Only the joined text is compared, not the ids: several splits can spell the same text, and
    // the tokenizer may pick any of them.
    EXPECT_EQ(joined, text);
  }
  whisper_free(ctx);
}

TEST(VocabularyTest, TokensAreDistinctAndCoverEveryByte) {
  // The ordinary token counts of the English-only and the multilingual vocabulary.
  for (int n_ordinary : {50256, 50257}) {
    const ForgedVocabulary vocabulary = ForgeVocabulary(n_ordinary);
    ASSERT_EQ(static_cast<int>(vocabulary.tokens.size()), n_ordinary);
    // The set collapses duplicates, so a size below n_ordinary means that some text occurs twice,
    // and an id could not be found from its text alone.
    const std::set<std::string> distinct(vocabulary.tokens.begin(), vocabulary.tokens.end());
    EXPECT_EQ(static_cast<int>(distinct.size()), n_ordinary) << n_ordinary;
    EXPECT_EQ(distinct.count(""), 0u) << n_ordinary;
    // Token n must be the single byte n, which lets the tokenizer spell any input, however odd,
    // byte by byte. The count-and-character constructor matters for byte 0: built from a C string,
    // that token would come out empty.
    for (int byte = 0; byte < 256; ++byte) {
      EXPECT_EQ(vocabulary.tokens[byte], std::string(1, static_cast<char>(byte))) << byte;
    }
    ASSERT_FALSE(vocabulary.featured.empty());
    EXPECT_LT(vocabulary.featured.back(), n_ordinary);
  }
}

// ---------------------------------------------------------------------------
// Mel filterbank.

// Expected strongest filter per FFT bin (40 Hz apart), worked out by hand on
// the Slaney scale: 80 filters between 0 and 45.245 mel, centres 0.5586 mel
// apart; 1 kHz is 15 mel, 4 kHz 35.16 mel.
struct MelCase {
  int bin;
  int strongest;
};

// Filter m has its centre at (m + 1) * 0.5586 mel. Bin 25 is 1000 Hz, or 15 mel; filter 26 is
// centred at 15.08 and filter 25 at 14.52, so 26 wins. Bin 1 is 40 Hz, or 0.6 mel, nearest to
// filter 0. Bin 100 is 4000 Hz, or 35.16 mel, next to filter 62 at 35.19.
const MelCase kMelCases[] = {{1, 0}, {25, 26}, {100, 62}, {192, 79}};

TEST(MelFiltersTest, EachBinFallsInTheExpectedFilter) {
  // A 400-point transform has 400 / 2 + 1 = 201 distinct bins, spaced 16000 / 400 = 40 Hz.
  const MelFilterbank bank = ComputeMelFilterbank(80, 400, kSampleRate);
  ASSERT_EQ(bank.n_mel, 80);
  ASSERT_EQ(bank.n_fft, 201);
  ASSERT_EQ(bank.data.size(), 80u * 201u);
  for (const MelCase& c : kMelCases) {
    int best = -1;
    for (int m = 0; m < bank.n_mel; ++m) {
      // The weights lie filter by filter, 201 to a row, so bin 25 of filter 26 is at 26 * 201 + 25
      // = 5251. The strict comparison keeps the lower filter on a tie.
      if (best < 0 || bank.data[m * bank.n_fft + c.bin] > bank.data[best * bank.n_fft + c.bin]) best = m;
    }
    EXPECT_EQ(best, c.strongest) << "bin " << c.bin;
  }
}

TEST(MelFiltersTest, FiltersAreNonNegativeAndAreaNormalised) {
  const MelFilterbank bank = ComputeMelFilterbank(80, 400, kSampleRate);
  const double bin_hz = 40.0;
  for (int m = 0; m < bank.n_mel; ++m) {
    double area = 0;
    int nonzero = 0;
    for (int k = 0; k < bank.n_fft; ++k) {
      const float w = bank.data[m * bank.n_fft + k];
      EXPECT_GE(w, 0.0f) << "filter " << m << " bin " << k;
      area += w * bin_hz;
      nonzero += w > 0;
    }
    EXPECT_GT(nonzero, 0) << "filter " << m;
    // Wide filters sample their triangle finely enough to integrate to 1.
    if (nonzero >= 5) {
      EXPECT_NEAR(area, 1.0, 0.02) << "filter " << m;
    }
  }
}

// ---------------------------------------------------------------------------
// Half floats.

struct HalfCase {
  float value;
  uint16_t bits;
};

// Half floats near 1 are 2^-10 apart, so 1 + 2^-11 lies midway between 0x3C00 and 0x3C01 and goes
// to the even 0x3C00. Likewise 65520 lies midway between 65504 and 65536, and the tie goes up, out
// of the finite range.
const HalfCase kHalfCases[] = {
    {0.0f, 0x0000},
    {-0.0f, 0x8000},
    {1.0f, 0x3C00},
    {-2.0f, 0xC000},
    {65504.0f, 0x7BFF},                 // largest finite
    {65520.0f, 0x7C00},                 // rounds up to infinity
    {std::ldexp(1.0f, -14), 0x0400},    // smallest normal
    {std::ldexp(1.0f, -24), 0x0001},    // smallest subnormal
    {std::ldexp(1.0f, -26), 0x0000},    // underflows
    {1.0f + std::ldexp(1.0f, -11), 0x3C00},      // tie, to even
    {1.0f + 3 * std::ldexp(1.0f, -11), 0x3C02},  // tie, to even (up)
    {INFINITY, 0x7C00},
    {-INFINITY, 0xFC00},
};

TEST(HalfFloatTest, ConvertsEdgeCases) {
  for (const HalfCase& c : kHalfCases) {
    // Comparing bits rather than values tells -0.0 from 0.0, which are equal as floats.
    EXPECT_EQ(half_from_float(c.value), c.bits) << c.value;
  }
  // NaN has many encodings, so it is not in the table. What must hold is an exponent of all ones
  // and a nonzero mantissa; with a zero mantissa, the value would be an infinity.
  const uint16_t nan = half_from_float(NAN);
  EXPECT_EQ(nan & 0x7C00, 0x7C00);
  EXPECT_NE(nan & 0x03FF, 0);
}

TEST(HalfFloatTest, AgreesWithTheLibrary) {
  SeededRandom random(42, "half");
  for (int i = 0; i < 100000; ++i) {
    // Magnitudes from 2^-30 to 2^20, both signs.
    const float value = std::ldexp(random.NextSymmetric(1.0f), static_cast<int>(random.NextU64() % 51) - 30);
    // The exponent drawn above runs from -30 to 20, so the values reach underflow, subnormals,
    // normal numbers and overflow past 65504. The fixed seed repeats the same sequence in each
    // run, and ASSERT stops at the first mismatch instead of printing thousands.
    ASSERT_EQ(half_from_float(value), ggml_fp32_to_fp16(value)) << value;
  }
}

// ---------------------------------------------------------------------------
// Weight types: which tensor is stored how, and the bytes of each layout
// against the library's own conversions of the same weights.

struct TypeCase {
  const char* type;
  int32_t ftype;        // in the header, quantization version included
  int32_t matrix_type;  // ggml's number of the large matrices' element type
  int32_t conv_type;
  size_t block_bytes;   // bytes per 32 values of a matrix
};

const TypeCase kTypeCases[] = {
    {"f32", 0, 0, 0, 128},     {"f16", 1, 1, 1, 64},     {"q8_0", 2007, 8, 1, 34},
    {"q5_0", 2008, 6, 1, 22},  {"q5_1", 2009, 7, 1, 24}, {"q4_0", 2002, 2, 1, 18},
    {"q4_1", 2003, 3, 1, 20},
};

bool IsMatrix(const TensorRecord& tensor) {
  return tensor.dims.size() == 2 && tensor.name.size() > 7 &&
         tensor.name.compare(tensor.name.size() - 7, 7, ".weight") == 0;
}

// `values` as ggml stores them in `type`.
std::string LibraryBytes(ggml_type type, const std::vector<float>& values, int64_t row) {
  if (type == GGML_TYPE_F32) return std::string(reinterpret_cast<const char*>(values.data()), values.size() * 4);
  if (type == GGML_TYPE_F16) {
    std::vector<ggml_fp16_t> halves(values.size());
    ggml_fp32_to_fp16_row(values.data(), halves.data(), static_cast<int64_t>(values.size()));
    return std::string(reinterpret_cast<const char*>(halves.data()), halves.size() * 2);
  }
  std::string bytes(ggml_row_size(type, row) * (values.size() / row), '\0');
  ggml_quantize_chunk(type, values.data(), bytes.data(), 0, static_cast<int64_t>(values.size()) / row, row,
                      nullptr);
  return bytes;
}

TEST(WeightTypeTest, StoresEachTensorAsTheLoaderExpectsInTheLibrarysBytes) {
  ScratchDirectory dir;
  const WhisperShape& small = *FindWhisperShape("small");
  std::string error;
  const std::string f32_path = dir.file("f32.bin");
  ASSERT_TRUE(ForgeWhisperModel(small, WhisperVocab::kEnglish, *FindWeightType("f32"), 3, f32_path, &error))
      << error;
  WhisperModelFile drawn;
  ASSERT_TRUE(ReadWhisperModel(f32_path, &drawn, &error)) << error;
  ASSERT_EQ(WeightTypes().size(), std::size(kTypeCases));

  for (const TypeCase& c : kTypeCases) {
    SCOPED_TRACE(c.type);
    const WeightType* type = FindWeightType(c.type);
    ASSERT_NE(type, nullptr);
    const std::string path = dir.file(std::string(c.type) + ".bin");
    ASSERT_TRUE(ForgeWhisperModel(small, WhisperVocab::kEnglish, *type, 3, path, &error)) << error;
    WhisperModelFile model;
    ASSERT_TRUE(ReadWhisperModel(path, &model, &error)) << error;
    EXPECT_EQ(model.header.ftype, c.ftype);
    EXPECT_EQ(model.header.n_vocab, 51864);
    EXPECT_EQ(model.header.tokens, drawn.header.tokens);
    EXPECT_EQ(model.header.mel.data, drawn.header.mel.data);
    ASSERT_EQ(model.tensors.size(), drawn.tensors.size());

    int matrices = 0;
    for (size_t i = 0; i < model.tensors.size(); ++i) {
      const TensorRecord& tensor = model.tensors[i];
      const TensorRecord& original = drawn.tensors[i];
      SCOPED_TRACE(tensor.name);
      ASSERT_EQ(tensor.name, original.name);
      ASSERT_EQ(tensor.dims, original.dims);
      const int32_t expected = IsMatrix(tensor) ? c.matrix_type : tensor.dims.size() == 3 ? c.conv_type : 0;
      ASSERT_EQ(static_cast<int32_t>(tensor.type), expected);
      const std::vector<float> values = TensorValues(original);
      EXPECT_TRUE(tensor.bytes == LibraryBytes(static_cast<ggml_type>(expected), values, tensor.dims[0]))
          << "bytes differ from the library's own conversion";
      if (IsMatrix(tensor)) {
        ++matrices;
        EXPECT_EQ(tensor.bytes.size(), values.size() / 32 * c.block_bytes);
      }
    }
    // Four per attention block, two per MLP, the token embedding.
    EXPECT_EQ(matrices, 1 * (4 + 2) + 1 * (4 + 4 + 2) + 1);
  }
}

TEST(WeightTypeTest, TheLibraryLoadsEveryTypeWithItsFtype) {
  ScratchDirectory dir;
  const WhisperShape& small = *FindWhisperShape("small");
  for (const TypeCase& c : kTypeCases) {
    std::string error;
    const std::string path = dir.file(std::string(c.type) + ".bin");
    ASSERT_TRUE(ForgeWhisperModel(small, WhisperVocab::kEnglish, *FindWeightType(c.type), 1, path, &error))
        << error;
    whisper_context* ctx = LoadModel(path, whisper_context_default_params());
    ASSERT_NE(ctx, nullptr) << c.type;
    EXPECT_EQ(whisper_model_ftype(ctx), c.ftype % 1000) << c.type;
    whisper_free(ctx);
  }
}

// An f32 file holds the weights as drawn, so writing it again in a type
// gives what forging that type gives; f32 again gives the same bytes.
TEST(RequantizeTest, FromF32EqualsForgingTheType) {
  ScratchDirectory dir;
  const WhisperShape& small = *FindWhisperShape("small");
  std::string error;
  const std::string f32_path = dir.file("f32.bin");
  ASSERT_TRUE(ForgeWhisperModel(small, WhisperVocab::kV3, *FindWeightType("f32"), 5, f32_path, &error)) << error;
  for (const char* name : {"f32", "f16", "q8_0", "q5_1", "q4_0"}) {
    const WeightType& type = *FindWeightType(name);
    const std::string forged = dir.file(std::string("forged-") + name);
    const std::string again = dir.file(std::string("again-") + name);
    ASSERT_TRUE(ForgeWhisperModel(small, WhisperVocab::kV3, type, 5, forged, &error)) << error;
    ASSERT_TRUE(RequantizeWhisperModel(f32_path, type, again, &error)) << name << ": " << error;
    const std::string bytes = readFile(again);
    EXPECT_FALSE(bytes.empty()) << name;
    EXPECT_TRUE(bytes == readFile(forged)) << name;
  }
}

TEST(RequantizeTest, ProgramWritesATrainedModelAgainInAnotherType) {
  ScratchDirectory dir;
  const std::string out = dir.file("trained-q5_1.bin");
  const orlent::testing::ProgramResult result =
      RunForge({"--from", ModelPath("trained-en.bin"), "--type", "q5_1", "-o", out});
  ASSERT_EQ(result.ending, orlent::testing::exitedWith(0)) << result.err;
  WhisperModelFile original, written;
  std::string error;
  ASSERT_TRUE(ReadWhisperModel(ModelPath("trained-en.bin"), &original, &error)) << error;
  ASSERT_TRUE(ReadWhisperModel(out, &written, &error)) << error;
  EXPECT_EQ(written.header.ftype, 2009);
  EXPECT_EQ(written.header.tokens, original.header.tokens);
  ASSERT_EQ(written.tensors.size(), original.tensors.size());
  for (size_t i = 0; i < written.tensors.size(); ++i) {
    const TensorRecord& tensor = written.tensors[i];
    EXPECT_EQ(tensor.dims, original.tensors[i].dims) << tensor.name;
    // Non-matrices keep their values exactly; matrices lose about half the
    // quantization step of their block (its range over 31 steps), a little
    // more where the step and the block's least value are rounded to f16.
    const std::vector<float> before = TensorValues(original.tensors[i]), after = TensorValues(tensor);
    ASSERT_EQ(before.size(), after.size()) << tensor.name;
    for (size_t b = 0; b < before.size(); b += 32) {
      const size_t end = std::min(before.size(), b + 32);
      const auto [low, high] = std::minmax_element(before.begin() + b, before.begin() + end);
      const float step = IsMatrix(tensor) ? (*high - *low) / 31 : 0.0f;
      for (size_t k = b; k < end; ++k) {
        const float slack = IsMatrix(tensor) ? 0.05f * step + 1e-3f * std::fabs(*low) : 0.0f;
        ASSERT_LE(std::fabs(after[k] - before[k]), 0.5f * step + slack) << tensor.name << " value " << k;
      }
    }
  }
  whisper_context* ctx = LoadModel(out, whisper_context_default_params());
  EXPECT_NE(ctx, nullptr);
  whisper_free(ctx);
}

struct ReadErrorCase {
  const char* name;
  std::string bytes;
  const char* error;  // after "'PATH' is no Whisper model file: "
};

TEST(RequantizeTest, RejectsWhatIsNoModelFile) {
  ScratchDirectory dir;
  const std::string model = readFile(ModelPath("small-en.bin"));
  const ReadErrorCase cases[] = {
      {"empty", "", "wrong magic"},
      // The same magic, then no filterbank.
      {"a voice-activity model", readFile(ModelPath("vad.bin")), "bad mel filterbank size"},
      {"cut in the vocabulary", model.substr(0, 70000), "cut short in the vocabulary"},
      {"cut in the last tensor", model.substr(0, model.size() - 1), "cut short in tensor 'decoder.blocks.0.cross_attn.out.bias'"},
  };
  for (const ReadErrorCase& c : cases) {
    const std::string in = dir.file("in.bin");
    std::ofstream(in, std::ios::binary) << c.bytes;
    std::string error;
    EXPECT_FALSE(RequantizeWhisperModel(in, *FindWeightType("q8_0"), dir.file("out.bin"), &error)) << c.name;
    EXPECT_EQ(error, "'" + in + "' is no Whisper model file: " + c.error) << c.name;
    EXPECT_FALSE(fs::exists(dir.file("out.bin"))) << c.name;
  }
  std::string error;
  EXPECT_FALSE(RequantizeWhisperModel(dir.file("none.bin"), *FindWeightType("q8_0"), dir.file("out.bin"), &error));
  EXPECT_EQ(error, "cannot open '" + dir.file("none.bin") + "': No such file or directory");
}

// ---------------------------------------------------------------------------
// The model kinds the build forges beside the plain ones: every weight
// type, 128 mel bands with the v3 vocabulary, a 2-layer decoder.

struct KindCase {
  const char* file;
  int32_t ftype;  // as the library reports it, without the version
  int32_t n_mels;
  int32_t n_vocab;
  int32_t n_text_layer;
};

const KindCase kKindCases[] = {
    {"small-en.bin", 1, 80, 51864, 1},
    {"small-en-q8_0.bin", 7, 80, 51864, 1},     {"small-en-q5_0.bin", 8, 80, 51864, 1},
    {"small-en-q5_1.bin", 9, 80, 51864, 1},     {"small-en-q4_0.bin", 2, 80, 51864, 1},
    {"small-en-q4_1.bin", 3, 80, 51864, 1},     {"small-v3-128.bin", 1, 128, 51866, 4},
    {"small-v3-128-2.bin", 8, 128, 51866, 2},
};

TEST(ModelKindTest, LoadsWithItsTypeBandsVocabularyAndDepth) {
  for (const KindCase& c : kKindCases) {
    whisper_context* ctx = LoadModel(ModelPath(c.file), whisper_context_default_params());
    ASSERT_NE(ctx, nullptr) << c.file;
    EXPECT_EQ(whisper_model_ftype(ctx), c.ftype) << c.file;
    EXPECT_EQ(whisper_model_n_mels(ctx), c.n_mels) << c.file;
    EXPECT_EQ(whisper_n_vocab(ctx), c.n_vocab) << c.file;
    EXPECT_EQ(whisper_model_n_text_layer(ctx), c.n_text_layer) << c.file;
    EXPECT_EQ(whisper_is_multilingual(ctx) != 0, c.n_vocab > 51864) << c.file;
    // v3 has 100 languages, its last Cantonese, and the special tokens after
    // them move up by one.
    if (c.n_vocab == 51866) {
      EXPECT_STREQ(whisper_token_to_str(ctx, whisper_token_lang(ctx, 99)), "[_LANG_yue]") << c.file;
      EXPECT_EQ(whisper_token_beg(ctx), 50365) << c.file;
    }
    WhisperModelFile model;
    std::string error;
    ASSERT_TRUE(ReadWhisperModel(ModelPath(c.file), &model, &error)) << error;
    EXPECT_EQ(model.header.mel.n_mel, c.n_mels) << c.file;
    EXPECT_EQ(model.header.mel.data, ComputeMelFilterbank(c.n_mels, 400, kSampleRate).data) << c.file;
    EXPECT_EQ(model.tensors[1].name, "encoder.conv1.weight") << c.file;
    EXPECT_EQ(model.tensors[1].dims, (std::vector<int32_t>{3, c.n_mels, 64})) << c.file;
    whisper_free(ctx);
  }
}

// ---------------------------------------------------------------------------
// Command line.

struct GoodArgs {
  std::vector<std::string> args;
  bool vad;
  const char* shape;
  WhisperVocab vocab;
  const char* type;
  int32_t n_mels, n_text_layer;
  uint64_t seed;
  const char* from;
  const char* output;
};

const GoodArgs kGoodArgs[] = {
    {{"-o", "m.bin"}, false, "small", WhisperVocab::kEnglish, "f16", 80, 1, 1, "", "m.bin"},
    {{"--shape", "tiny", "--vocab", "multi", "--seed", "0", "--output", "t.bin"},
     false, "tiny", WhisperVocab::kMultilingual, "f16", 80, 4, 0, "", "t.bin"},
    {{"--seed", "18446744073709551615", "--shape", "base", "-o", "b.bin"},
     false, "base", WhisperVocab::kEnglish, "f16", 80, 6, 18446744073709551615ull, "", "b.bin"},
    {{"--vad", "--seed", "5", "-o", "v.bin"},
     true, "small", WhisperVocab::kEnglish, "f16", 80, 1, 5, "", "v.bin"},
    {{"--shape", "large-v3-turbo", "--vocab", "v3", "--type", "q5_1", "-o", "l.bin"},
     false, "large-v3-turbo", WhisperVocab::kV3, "q5_1", 128, 4, 1, "", "l.bin"},
    {{"--type", "q4_1", "--mels", "128", "--text-layers", "2", "-o", "d.bin"},
     false, "small", WhisperVocab::kEnglish, "q4_1", 128, 2, 1, "", "d.bin"},
    {{"--shape", "medium", "--mels", "80", "--text-layers", "64", "--type", "f32", "-o", "x.bin"},
     false, "medium", WhisperVocab::kEnglish, "f32", 80, 64, 1, "", "x.bin"},
    {{"--from", "in.bin", "--type", "q8_0", "-o", "q.bin"},
     false, "small", WhisperVocab::kEnglish, "q8_0", 80, 1, 1, "in.bin", "q.bin"},
};

TEST(OptionsTest, ParsesGoodCommandLines) {
  for (const GoodArgs& c : kGoodArgs) {
    ForgeOptions options;
    std::string error;
    ASSERT_TRUE(ParseForgeOptions(c.args, &options, &error)) << c.output << ": " << error;
    EXPECT_EQ(options.vad, c.vad) << c.output;
    EXPECT_EQ(options.shape.name, c.shape) << c.output;
    EXPECT_EQ(options.shape.n_mels, c.n_mels) << c.output;
    EXPECT_EQ(options.shape.n_text_layer, c.n_text_layer) << c.output;
    EXPECT_EQ(options.shape.n_audio_layer, FindWhisperShape(c.shape)->n_audio_layer) << c.output;
    EXPECT_EQ(options.vocab, c.vocab) << c.output;
    ASSERT_NE(options.type, nullptr) << c.output;
    EXPECT_EQ(options.type->name, c.type) << c.output;
    EXPECT_EQ(options.seed, c.seed) << c.output;
    EXPECT_EQ(options.from, c.from) << c.output;
    EXPECT_EQ(options.output, c.output);
  }
}

struct BadArgs {
  std::vector<std::string> args;
  const char* error;
};

const BadArgs kBadArgs[] = {
    {{}, "no output file (give -o PATH)"},
    {{"--shape", "large", "-o", "m.bin"},
     "unknown shape 'large' (expected small, tiny, base, small-released, medium or large-v3-turbo)"},
    {{"--vocab", "fr", "-o", "m.bin"}, "unknown vocabulary 'fr' (expected en, multi or v3)"},
    {{"--type", "q6_k", "-o", "m.bin"},
     "unknown weight type 'q6_k' (expected f32, f16, q8_0, q5_0, q5_1, q4_0 or q4_1)"},
    {{"--mels", "64", "-o", "m.bin"}, "mel bands must be 80 or 128, not '64'"},
    {{"--text-layers", "0", "-o", "m.bin"}, "text layers must be a whole number from 1 to 64, not '0'"},
    {{"--text-layers", "65", "-o", "m.bin"}, "text layers must be a whole number from 1 to 64, not '65'"},
    {{"--text-layers", "+4", "-o", "m.bin"}, "text layers must be a whole number from 1 to 64, not '+4'"},
    {{"--from", "", "--type", "f16", "-o", "m.bin"}, "the --from path is empty"},
    {{"--from", "in.bin", "-o", "m.bin"}, "--from needs --type"},
    {{"--from", "in.bin", "--type", "q8_0", "--mels", "128", "-o", "m.bin"},
     "--from takes no --shape, --vocab, --mels, --text-layers or --seed"},
    {{"--from", "in.bin", "--type", "q8_0", "--seed", "2", "-o", "m.bin"},
     "--from takes no --shape, --vocab, --mels, --text-layers or --seed"},
    {{"--vad", "--type", "q8_0", "-o", "v.bin"},
     "--vad takes no --shape, --vocab, --type, --mels, --text-layers or --from"},
    {{"--seed", "-1", "-o", "m.bin"},
     "seed must be a whole number from 0 to 18446744073709551615, not '-1'"},
    {{"--seed", "18446744073709551616", "-o", "m.bin"},
     "seed must be a whole number from 0 to 18446744073709551615, not '18446744073709551616'"},
    {{"--seed", "", "-o", "m.bin"}, "seed must be a whole number from 0 to 18446744073709551615, not ''"},
    {{"-o"}, "option '-o' needs a value (PATH)"},
    {{"--frobnicate"}, "unknown option '--frobnicate'"},
    {{"m.bin"}, "unexpected argument 'm.bin'"},
    {{"-o", "a.bin", "--output", "b.bin"}, "option '--output' given twice"},
    {{"--vad", "--shape", "tiny", "-o", "v.bin"},
     "--vad takes no --shape, --vocab, --type, --mels, --text-layers or --from"},
    {{"-o", ""}, "the output path is empty"},
};

TEST(OptionsTest, RejectsBadCommandLines) {
  for (const BadArgs& c : kBadArgs) {
    ForgeOptions options;
    std::string error;
    EXPECT_FALSE(ParseForgeOptions(c.args, &options, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

TEST(OptionsTest, HelpNeedsNoOutput) {
  ForgeOptions options;
  std::string error;
  ASSERT_TRUE(ParseForgeOptions({"--help"}, &options, &error)) << error;
  EXPECT_TRUE(options.help);
  for (const char* word : {"--shape", "--vocab", "--type", "--mels", "--text-layers", "--from", "--vad",
                           "--seed", "-o, --output", "small-released", "large-v3-turbo", "q5_1"}) {
    EXPECT_NE(ForgeUsage().find(word), std::string::npos) << word;
  }
}

// ---------------------------------------------------------------------------
// Write failures, through the functions and through the program.

TEST(WriteFailureTest, ReportsThePathAndLeavesNothingBehind) {
  ScratchDirectory dir;
  const std::string missing_dir = dir.file("no-such-dir/m.bin");
  const std::string a_directory = dir.file("taken");
  fs::create_directory(a_directory);
  const WhisperShape& small = *FindWhisperShape("small");

  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {missing_dir, "cannot open '" + missing_dir + ".partial' for writing: No such file or directory"},
      {a_directory, "cannot rename '" + a_directory + ".partial' to '" + a_directory + "': Is a directory"},
  };
  for (const Case& c : cases) {
    for (bool vad : {false, true}) {
      std::string error;
      const bool ok = vad ? ForgeVadModel(1, c.path, &error)
                          : ForgeWhisperModel(small, WhisperVocab::kEnglish, *FindWeightType("f16"), 1,
                                              c.path, &error);
      EXPECT_FALSE(ok) << c.path;
      EXPECT_EQ(error, c.error) << (vad ? "vad" : "whisper");
      EXPECT_FALSE(fs::exists(c.path + ".partial")) << c.path;
    }
  }
}

TEST(ProgramTest, ExitStatusAndMessages) {
  ScratchDirectory dir;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"--shape", "huge", "-o", "x.bin"}, 2,
       "orlent-forge-model: unknown shape 'huge' (expected small, tiny, base, small-released, medium or "
       "large-v3-turbo)\n"
       "try 'orlent-forge-model --help'\n"},
      {{"--vad", "-o", dir.file("none/v.bin")}, 1,
       "orlent-forge-model: cannot open '" + dir.file("none/v.bin") +
           ".partial' for writing: No such file or directory\n"},
      {{"--vad", "--seed", "3", "-o", dir.file("v.bin")}, 0, ""},
  };
  for (const Case& c : cases) {
    const orlent::testing::ProgramResult result = RunForge(c.args);
    const std::string named = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.ending, orlent::testing::exitedWith(c.status)) << named;
    EXPECT_EQ(result.err, c.err) << named;
    EXPECT_EQ(result.out, "") << named;
  }
  EXPECT_GT(fs::file_size(dir.file("v.bin")), 0u);

  const orlent::testing::ProgramResult help = RunForge({"--help"});
  EXPECT_EQ(help.ending, orlent::testing::exitedWith(0));
  EXPECT_EQ(help.out, ForgeUsage());
}

// ---------------------------------------------------------------------------
// Voice activity.

// One second of silence, one of warble, one of silence.
std::vector<float> SilenceToneSilence() {
  std::vector<float> samples(kSampleRate, 0.0f);
  const std::vector<float> tone = Warble(1.0, 0.3f);
  samples.insert(samples.end(), tone.begin(), tone.end());
  // The tone fills samples 16000 to 31999, and growing to 48000 appends zeros as the closing
  // silence.
  samples.resize(3 * kSampleRate, 0.0f);
  return samples;
}

// Returns null when loading fails; otherwise the caller owns the context and releases it with
// whisper_vad_free.
whisper_vad_context* LoadVad(const std::string& path) {
  whisper_vad_context_params params = whisper_vad_default_context_params();
  params.n_threads = 1;
  params.use_gpu = false;
  return whisper_vad_init_from_file_with_params(path.c_str(), params);
}

TEST(VadModelTest, DetectsTheToneBetweenSilences) {
  ScratchDirectory dir;
  // The built model is joined by two forged here from other seeds, because detection has to work
  // whatever the seed.
  std::vector<std::string> models = {ModelPath("vad.bin")};
  for (uint64_t seed : {2ull, 99ull}) {
    std::string error;
    models.push_back(dir.file("vad-" + std::to_string(seed) + ".bin"));
    ASSERT_TRUE(ForgeVadModel(seed, models.back(), &error)) << error;
  }
  const std::vector<float> audio = SilenceToneSilence();
  const int window = 512;
  for (const std::string& model : models) {
    SCOPED_TRACE(model);
    whisper_vad_context* vad = LoadVad(model);
    ASSERT_NE(vad, nullptr);

    ASSERT_TRUE(whisper_vad_detect_speech(vad, audio.data(), static_cast<int>(audio.size())));
    const int n_probs = whisper_vad_n_probs(vad);
    // Rounded up, since the last window may be partly filled: 48000 / 512 is 93.75, so 94 windows.
    ASSERT_EQ(n_probs, (static_cast<int>(audio.size()) + window - 1) / window);
    const float* probs = whisper_vad_probs(vad);
    for (int i = 0; i < n_probs; ++i) {
      const int first = i * window, last = first + window - 1;
      // Windows that straddle an edge of the tone are in neither group and go unchecked. Window 31
      // covers samples 15872 to 16383 and window 62 covers 31744 to 32255, so the tone is checked
      // in windows 32 to 61 and silence in 0 to 30 and from 63 on.
      const bool in_tone = first >= kSampleRate && last < 2 * kSampleRate;
      const bool in_silence = last < kSampleRate || first >= 2 * kSampleRate;
      if (in_tone) {
        EXPECT_GT(probs[i], 0.9f) << "window " << i;
      }
      if (in_silence) {
        EXPECT_LT(probs[i], 0.1f) << "window " << i;
      }
    }

    whisper_vad_segments* segments = whisper_vad_segments_from_samples(
        vad, whisper_vad_default_params(), audio.data(), static_cast<int>(audio.size()));
    ASSERT_NE(segments, nullptr);
    ASSERT_EQ(whisper_vad_segments_n_segments(segments), 1);
    // Centiseconds; the library pads speech by 30 ms and works in 32 ms windows.
    EXPECT_NEAR(whisper_vad_segments_get_segment_t0(segments, 0), 100.0f, 8.0f);
    // The tolerance of 8 centiseconds is 80 ms, enough for the 30 ms of padding plus one 32 ms
    // window.
    EXPECT_NEAR(whisper_vad_segments_get_segment_t1(segments, 0), 200.0f, 8.0f);
    whisper_vad_free_segments(segments);
    whisper_vad_free(vad);
  }
}

TEST(VadModelTest, DrivesTranscriptionWithVoiceActivity) {
  whisper_context* ctx = LoadModel(ModelPath("small-en.bin"), whisper_context_default_params());
  ASSERT_NE(ctx, nullptr);
  whisper_full_params params = QuickParams(ctx);
  // The parameters keep only a raw pointer to the path, so the string needs a name that outlives
  // whisper_full; c_str() on a temporary would dangle by then.
  const std::string vad_path = ModelPath("vad.bin");
  params.vad = true;
  params.vad_model_path = vad_path.c_str();
  const std::vector<float> audio = SilenceToneSilence();
  // Only the status is checked: the point is that the library can load the voice-activity model by
  // itself and transcribe the speech it finds.
  EXPECT_EQ(whisper_full(ctx, params, audio.data(), static_cast<int>(audio.size())), 0);
  whisper_free(ctx);
}

}  // namespace

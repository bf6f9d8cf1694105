#include "whisper_forge.h"

#include <cmath>
#include <string_view>
#include <vector>

#include "forge_vocab.h"
#include "ggml_file_writer.h"
#include "mel_filters.h"
#include "seeded_random.h"
#include "whisper_model_file.h"

namespace {

constexpr int kSampleRate = 16000;
constexpr int kFrameLength = 400;

// Spread of the token embedding, which is also the output projection:
// logits have roughly this standard deviation.
constexpr float kTokenEmbeddingSpread = 2.0f;
// Featured rows (split characters, words) are scaled up so that greedy
// decoding meets them often rather than once in fifty thousand.
constexpr float kFeaturedBoost = 1.5f;
// Gain of the decoder's output projections. The token embedding feeds both
// the decoder's input and its logits; with unit gain the input token's own
// row dominates the final state and greedy decoding repeats one token for
// the whole window. A stronger layer path gives varied words and segments.
constexpr float kDecoderGain = 4.0f;

class TensorForge {
 public:
  TensorForge(GgmlFileWriter* writer, const WeightType& type, uint64_t seed)
      : writer_(writer), type_(type), seed_(seed) {}

  // centre + uniform noise in [-limit, limit), drawn from the tensor's own
  // stream (keyed by its name).
  void Random(const std::string& name, std::vector<int32_t> dims, GgmlType type, float limit,
              float centre = 0.0f) {
    SeededRandom random(seed_, name);
    std::vector<float> values(Count(dims));
    for (float& v : values) v = centre + random.NextSymmetric(limit);
    writer_->WriteTensor(name, dims, type, values);
  }

  // A weight matrix (or convolution kernel) whose inputs number fan_in:
  // uniform with unit-variance gain, so layer outputs keep their scale.
  // Stored as the weight type stores it.
  void Weight(const std::string& name, std::vector<int32_t> dims, int fan_in, float gain = 1.0f) {
    const GgmlType stored = StoredType(type_, name, dims.size());
    Random(name, std::move(dims), stored, gain * std::sqrt(3.0f / fan_in));
  }

  void Bias(const std::string& name, std::vector<int32_t> dims) {
    Random(name, std::move(dims), GgmlType::kF32, 0.05f);
  }

  void LayerNorm(const std::string& prefix, int32_t width) {
    Random(prefix + ".weight", {width}, GgmlType::kF32, 0.1f, 1.0f);
    Random(prefix + ".bias", {width}, GgmlType::kF32, 0.05f);
  }

  // Rows of `dims[0]` values, each row's noise scaled by row_scales[row];
  // stored as the weight type stores it.
  void RandomRows(const std::string& name, std::vector<int32_t> dims, float limit,
                  const std::vector<float>& row_scales) {
    SeededRandom random(seed_, name);
    std::vector<float> values(Count(dims));
    for (size_t i = 0; i < values.size(); ++i) {
      values[i] = random.NextSymmetric(limit) * row_scales[i / dims[0]];
    }
    writer_->WriteTensor(name, dims, StoredType(type_, name, dims.size()), values);
  }

  void Fixed(const std::string& name, std::vector<int32_t> dims, const std::vector<float>& values) {
    writer_->WriteTensor(name, dims, GgmlType::kF32, values);
  }

 private:
  static size_t Count(const std::vector<int32_t>& dims) {
    size_t n = 1;
    for (int32_t d : dims) n *= static_cast<size_t>(d);
    return n;
  }

  GgmlFileWriter* writer_;
  const WeightType& type_;
  uint64_t seed_;
};

// The fixed sinusoidal position code of the audio encoder: for each
// position, sines then cosines over geometrically spaced periods.
std::vector<float> Sinusoids(int32_t length, int32_t width) {
  const int half = width / 2;
  const double step = std::log(10000.0) / (half - 1);
  std::vector<float> values(static_cast<size_t>(length) * width);
  for (int t = 0; t < length; ++t) {
    for (int i = 0; i < half; ++i) {
      const double angle = t * std::exp(-step * i);
      values[static_cast<size_t>(t) * width + i] = static_cast<float>(std::sin(angle));
      values[static_cast<size_t>(t) * width + half + i] = static_cast<float>(std::cos(angle));
    }
  }
  return values;
}

std::string Layer(std::string_view stack, int index, std::string_view rest) {
  return std::string(stack) + ".blocks." + std::to_string(index) + "." + std::string(rest);
}

void AttentionBlock(TensorForge& forge, const std::string& prefix, int32_t n, float gain = 1.0f) {
  forge.Weight(prefix + ".query.weight", {n, n}, n);
  forge.Bias(prefix + ".query.bias", {n});
  forge.Weight(prefix + ".key.weight", {n, n}, n);
  forge.Weight(prefix + ".value.weight", {n, n}, n);
  forge.Bias(prefix + ".value.bias", {n});
  forge.Weight(prefix + ".out.weight", {n, n}, n, gain);
  forge.Bias(prefix + ".out.bias", {n});
}

void MlpBlock(TensorForge& forge, std::string_view stack, int layer, int32_t n, float gain = 1.0f) {
  forge.LayerNorm(Layer(stack, layer, "mlp_ln"), n);
  forge.Weight(Layer(stack, layer, "mlp.0.weight"), {n, 4 * n}, n);
  forge.Bias(Layer(stack, layer, "mlp.0.bias"), {4 * n});
  forge.Weight(Layer(stack, layer, "mlp.2.weight"), {4 * n, n}, 4 * n, gain);
  forge.Bias(Layer(stack, layer, "mlp.2.bias"), {n});
}

WhisperFileHeader Header(const WhisperShape& shape, WhisperVocab vocab, const WeightType& type,
                         const ForgedVocabulary& vocabulary) {
  WhisperFileHeader header;
  header.n_vocab = VocabSize(vocab);
  header.shape = shape;
  header.ftype = type.ftype;
  header.mel = ComputeMelFilterbank(shape.n_mels, kFrameLength, kSampleRate);
  header.tokens = vocabulary.tokens;
  return header;
}

// Per-row scale of the token embedding: control characters never win (a
// zero row scores zero while thousands of others score above it), so no
// transcript carries NUL or a line break; featured tokens win more often.
std::vector<float> TokenRowScales(WhisperVocab vocab, const ForgedVocabulary& vocabulary) {
  std::vector<float> scales(VocabSize(vocab), 1.0f);
  for (int byte = 0; byte < 0x20; ++byte) scales[byte] = 0.0f;
  scales[0x7f] = 0.0f;
  for (int id : vocabulary.featured) scales[id] = kFeaturedBoost;
  return scales;
}

void WriteEncoder(TensorForge& forge, const WhisperShape& shape) {
  const int32_t n = shape.n_audio_state;
  forge.Fixed("encoder.positional_embedding", {n, shape.n_audio_ctx},
              Sinusoids(shape.n_audio_ctx, n));
  forge.Weight("encoder.conv1.weight", {3, shape.n_mels, n}, 3 * shape.n_mels);
  forge.Bias("encoder.conv1.bias", {1, n});
  forge.Weight("encoder.conv2.weight", {3, n, n}, 3 * n);
  forge.Bias("encoder.conv2.bias", {1, n});
  forge.LayerNorm("encoder.ln_post", n);
  for (int i = 0; i < shape.n_audio_layer; ++i) {
    MlpBlock(forge, "encoder", i, n);
    forge.LayerNorm(Layer("encoder", i, "attn_ln"), n);
    AttentionBlock(forge, Layer("encoder", i, "attn"), n);
  }
}

void WriteDecoder(TensorForge& forge, const WhisperShape& shape, WhisperVocab vocab,
                  const ForgedVocabulary& vocabulary) {
  const int32_t n = shape.n_text_state;
  forge.Random("decoder.positional_embedding", {n, shape.n_text_ctx}, GgmlType::kF32, 0.05f);
  forge.RandomRows("decoder.token_embedding.weight", {n, VocabSize(vocab)},
                   kTokenEmbeddingSpread * std::sqrt(3.0f / n), TokenRowScales(vocab, vocabulary));
  forge.LayerNorm("decoder.ln", n);
  for (int i = 0; i < shape.n_text_layer; ++i) {
    MlpBlock(forge, "decoder", i, n, kDecoderGain);
    forge.LayerNorm(Layer("decoder", i, "attn_ln"), n);
    AttentionBlock(forge, Layer("decoder", i, "attn"), n, kDecoderGain);
    forge.LayerNorm(Layer("decoder", i, "cross_attn_ln"), n);
    AttentionBlock(forge, Layer("decoder", i, "cross_attn"), n, kDecoderGain);
  }
}

}  // namespace

bool ForgeWhisperModel(const WhisperShape& shape, WhisperVocab vocab, const WeightType& type,
                       uint64_t seed, const std::string& path, std::string* error) {
  GgmlFileWriter writer;
  if (!writer.Open(path, error)) return false;
  const ForgedVocabulary vocabulary = ForgeVocabulary(OrdinaryTokenCount(vocab));
  WriteWhisperHeader(writer, Header(shape, vocab, type, vocabulary));
  TensorForge forge(&writer, type, seed);
  WriteEncoder(forge, shape);
  WriteDecoder(forge, shape, vocab, vocabulary);
  return writer.Commit(error);
}

#include "vad_forge.h"

#include <cmath>
#include <iterator>
#include <vector>

#include "ggml_file_writer.h"
#include "seeded_random.h"

namespace {

constexpr uint32_t kGgmlMagic = 0x67676d6c;  // "ggml"

constexpr int32_t kWindow = 512;       // samples per probability
constexpr int32_t kContext = 64;
constexpr int32_t kFilterLength = 256;  // STFT frame
constexpr int32_t kBins = kFilterLength / 2 + 1;
constexpr int32_t kHop = 128;           // the library strides the STFT by the LSTM input size
constexpr int32_t kHidden = 128;
constexpr int32_t kKernel = 3;

struct ConvLayer {
  int32_t in, out;
};
constexpr ConvLayer kConvs[] = {{kBins, 128}, {128, 64}, {64, 64}, {64, 128}};

// The detector: summed magnitude minus kThreshold passes the first ReLU; the
// LSTM cell gate follows it with gain kCellGain; the output is
// sigmoid(kOutputGain * mean(h) + kOutputBias), about 0.02 for silence and
// above 0.99 for a tone at a tenth of full scale.
constexpr float kThreshold = 1.0f;
constexpr float kGateOpen = 6.0f;  // sigmoid(6) ~ 1, sigmoid(-6) ~ 0
constexpr float kCellGain = 1.0f;
constexpr float kOutputGain = 12.0f;
constexpr float kOutputBias = -4.0f;

// Seeded perturbation of each weight, relative to the structured value's scale.
constexpr float kJitter = 0.02f;

class VadTensors {
 public:
  VadTensors(GgmlFileWriter* writer, uint64_t seed) : writer_(writer), seed_(seed) {}

  // Writes values + uniform noise in [-jitter, jitter) from the tensor's own stream.
  void Write(const std::string& name, const std::vector<int32_t>& dims, GgmlType type,
             std::vector<float> values, float jitter) {
    SeededRandom random(seed_, name);
    for (float& v : values) v += random.NextSymmetric(jitter);
    writer_->WriteTensor(name, dims, type, values);
  }

 private:
  GgmlFileWriter* writer_;
  uint64_t seed_;
};

// Rows 0..kBins-1: Hann-windowed cosines; rows kBins..: negated sines. The
// library takes the first half of the output as the real part, the second
// as the imaginary part.
std::vector<float> StftBasis() {
  std::vector<float> basis(static_cast<size_t>(2 * kBins) * kFilterLength);
  const double pi = std::acos(-1.0);
  for (int k = 0; k < kBins; ++k) {
    for (int n = 0; n < kFilterLength; ++n) {
      const double window = 0.5 - 0.5 * std::cos(2.0 * pi * n / kFilterLength);
      const double angle = 2.0 * pi * k * n / kFilterLength;
      basis[static_cast<size_t>(k) * kFilterLength + n] = static_cast<float>(window * std::cos(angle));
      basis[static_cast<size_t>(k + kBins) * kFilterLength + n] =
          static_cast<float>(-window * std::sin(angle));
    }
  }
  return basis;
}

void WriteHeader(GgmlFileWriter& writer) {
  writer.WriteU32(kGgmlMagic);
  writer.WriteI32String("orlent-forged-vad");
  writer.WriteI32(1);  // version 1.0.0
  writer.WriteI32(0);
  writer.WriteI32(0);
  writer.WriteI32(kWindow);
  writer.WriteI32(kContext);
  writer.WriteI32(static_cast<int32_t>(std::size(kConvs)));
  for (const ConvLayer& conv : kConvs) {
    writer.WriteI32(conv.in);
    writer.WriteI32(conv.out);
    writer.WriteI32(kKernel);
  }
  writer.WriteI32(kHop);     // LSTM input size
  writer.WriteI32(kHidden);  // LSTM hidden size
  writer.WriteI32(kHidden);  // final projection in
  writer.WriteI32(1);        // final projection out
}

}  // namespace

bool ForgeVadModel(uint64_t seed, const std::string& path, std::string* error) {
  GgmlFileWriter writer;
  if (!writer.Open(path, error)) return false;
  WriteHeader(writer);
  VadTensors tensors(&writer, seed);

  // The basis is plain signal processing: no jitter.
  writer.WriteTensor("_model.stft.forward_basis_buffer", {kFilterLength, 1, 2 * kBins},
                     GgmlType::kF16, StftBasis());

  // Each convolution averages all its inputs over its three taps, so every
  // channel carries the same energy signal; the first one also subtracts
  // the threshold before its ReLU.
  for (size_t i = 0; i < std::size(kConvs); ++i) {
    const ConvLayer& conv = kConvs[i];
    const std::string prefix = "_model.encoder." + std::to_string(i) + ".reparam_conv.";
    const float tap = i == 0 ? 1.0f / kKernel : 1.0f / (kKernel * conv.in);
    tensors.Write(prefix + "weight", {kKernel, conv.in, conv.out}, GgmlType::kF16,
                  std::vector<float>(static_cast<size_t>(kKernel) * conv.in * conv.out, tap),
                  kJitter * tap);
    tensors.Write(prefix + "bias", {conv.out}, GgmlType::kF32,
                  std::vector<float>(conv.out, i == 0 ? -kThreshold : 0.0f), kJitter * 0.1f);
  }

  // Gate rows in the library's order: input, forget, cell, output. Input and
  // output gates stay open and the forget gate shut, so the cell follows the
  // current window.
  std::vector<float> input_weights(static_cast<size_t>(4) * kHidden * kHop, 0.0f);
  std::vector<float> input_bias(4 * kHidden, 0.0f);
  for (int r = 0; r < kHidden; ++r) {
    input_bias[0 * kHidden + r] = kGateOpen;
    input_bias[1 * kHidden + r] = -kGateOpen;
    input_bias[3 * kHidden + r] = kGateOpen;
    for (int c = 0; c < kHop; ++c) {
      input_weights[static_cast<size_t>(2 * kHidden + r) * kHop + c] = kCellGain / kHop;
    }
  }
  tensors.Write("_model.decoder.rnn.weight_ih", {kHop, 4 * kHidden}, GgmlType::kF32,
                input_weights, kJitter / kHop);
  tensors.Write("_model.decoder.rnn.weight_hh", {kHidden, 4 * kHidden}, GgmlType::kF32,
                std::vector<float>(static_cast<size_t>(4) * kHidden * kHidden, 0.0f),
                kJitter / kHidden);
  tensors.Write("_model.decoder.rnn.bias_ih", {4 * kHidden}, GgmlType::kF32, input_bias, kJitter);
  tensors.Write("_model.decoder.rnn.bias_hh", {4 * kHidden}, GgmlType::kF32,
                std::vector<float>(4 * kHidden, 0.0f), kJitter);

  tensors.Write("_model.decoder.decoder.2.weight", {kHidden, 1}, GgmlType::kF16,
                std::vector<float>(kHidden, kOutputGain / kHidden), kJitter * kOutputGain / kHidden);
  tensors.Write("_model.decoder.decoder.2.bias", {1}, GgmlType::kF32, {kOutputBias}, kJitter);

  return writer.Commit(error);
}

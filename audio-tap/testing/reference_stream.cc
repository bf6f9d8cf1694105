/*
 * Works out expected samples in plain steps: frames are averaged to mono, mono blocks are
 * resampled to 48 kHz, and the results are compared as bytes. Since the comparison is bitwise, the
 * order of the float operations is part of the result, and rearranging them can change the last
 * bits.
 */
#include "testing/reference_stream.h"

#include <cstring>

namespace orlent::testing {

std::vector<float> monoOf(const std::vector<float>& frames, size_t channels, bool planar) {
  std::vector<float> mono;
  const float count = float(channels);
  // An incomplete last frame is dropped: 5 floats in 2 channels give 2 frames.
  for (size_t f = 0; f + channels <= frames.size(); f += channels) {
    float value = 0;
    if (planar) {
      for (size_t k = 0; k < channels; ++k) value = value + frames[f + k] / count;
    } else {
      for (size_t k = 0; k < channels; ++k) value = value + frames[f + k];
      value = value / count;
    }
    mono.push_back(value);
  }
  return mono;
}

std::vector<float> streamAt48k(const std::vector<std::vector<float>>& monoBlocks, double inputRate) {
  const double step = inputRate / 48000.0;
  std::vector<float> stream;
  float previous = 0;
  double carried = 0;
  for (const std::vector<float>& block : monoBlocks) {
    // elements[0] is the previous block's last sample.
    std::vector<float> elements(1, previous);
    elements.insert(elements.end(), block.begin(), block.end());
    const double length = double(block.size());
    // At 96000 Hz the step is 2. A first block of 3 samples is read at 0 and 2, and 4 - 3 = 1 is
    // carried, so the next block starts at position 1.
    double at = carried;
    for (; at < length; at += step) {
      const size_t below = size_t(at);
      const float fraction = float(at - double(below));
      // Position stays below the block length, so below + 1 is at most the last index of elements.
      const float low = elements[below], high = elements[below + 1];
      stream.push_back(fraction * (high - low) + low);
    }
    carried = at - length;
    // An empty block changes neither the last sample nor the carried position.
    if (!block.empty()) previous = block.back();
  }
  return stream;
}

std::string bytesOf(const std::vector<float>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 4);
}

std::vector<float> samplesOf(const std::string& bytes) {
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  return samples;
}

long firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    // Comparing bytes tells 0.0 from -0.0 and lets identical NaNs match.
    if (std::memcmp(&a[i], &b[i], 4) != 0) return long(i);
  }
  // If one is the start of the other, they differ at the shorter length: sizes 3 and 5 give 3.
  return a.size() == b.size() ? -1 : long(std::min(a.size(), b.size()));
}

}  // namespace orlent::testing

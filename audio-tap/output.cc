#include "output.h"

#include <cmath>

namespace orlent {

double outputRate = 0;

void resampleBlock(double step, double& position, float& last, const float* samples, size_t count,
                   std::vector<float>& out) {
  const double c = double(count);
  out.reserve(out.size() + size_t(std::floor(c / step)) + 1);
  // The position lives in a local while the loop runs; the sequence of
  // values is the one of storing it back after every sample.
  double p = position;
  while (p < c) {
    const size_t i = size_t(p);
    const float a = i == 0 ? last : samples[i - 1];
    const float b = samples[i];
    const float f = float(p - double(i));
    out.push_back(f * (b - a) + a);
    // Accumulated by addition, never as a product, so the carried position
    // is the same whatever the block sizes are when `step` is 1.
    p = p + step;
  }
  position = p - c;
  if (count > 0) last = samples[count - 1];
}

bool usableInputRate(double inputRate) { return std::isfinite(inputRate) && inputRate >= 1; }

Output::Output(double inputRate, FILE* sink)
    : queue(platform::dispatchQueueCreateSerial("orlent.audio-tap.output")),
      step(inputRate / outputRate),
      sink(sink) {}

Output::~Output() {
  if (queue == nullptr) return;
  // Tasks still queued refer to this object: let them finish first.
  drain();
  platform::dispatchRelease(queue);
}

void Output::write(std::vector<float> samples) {
  platform::dispatchAsync(queue, [this, samples = std::move(samples)] { writeBlock(samples); });
}

void Output::drain() {
  platform::dispatchSync(queue, [] {});
}

void Output::writeBlock(const std::vector<float>& samples) {
  std::vector<float> out;
  resampleBlock(step, position, last, samples.data(), samples.size(), out);
  std::fwrite(out.data(), sizeof(float), out.size(), sink);
  std::fflush(sink);
}

}  // namespace orlent

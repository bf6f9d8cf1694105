#include "output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <utility>

namespace orlent {

double outputRate = 0;

void resampleBlock(double step, double& position, float& last, const float* samples, size_t count,
                   std::vector<float>& out) {
  if (step == 1 && position == 0) {
    // Equal rates (a sound server's 48 kHz): every output sample lies on an
    // input sample, the one before it, and the position stays 0. The same
    // samples as the interpolation below (which multiplies a difference by
    // 0), without it; but for an infinite or NaN input sample, which
    // passes here as it came instead of turning its neighbour into NaN.
    if (count == 0) return;
    out.reserve(out.size() + count);
    out.push_back(last);
    out.insert(out.end(), samples, samples + count - 1);
    last = samples[count - 1];
    return;
  }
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

int writeAll(FILE* sink, const void* bytes, size_t count) {
  const char* next = static_cast<const char*>(bytes);
  const int fd = fileno(sink);
  if (fd < 0) {
    // A stream without a descriptor (a test's): stdio's word for it. fwrite
    // can count a failed write as written; its error flag cannot.
    errno = 0;
    const bool written = std::fwrite(next, 1, count, sink) == count && !std::ferror(sink);
    if (written && std::fflush(sink) == 0) return 0;
    return errno != 0 ? errno : EIO;
  }
  // On the descriptor itself, so that a write cut short goes on at the
  // right byte. Nothing waits in the stream's buffer (standard output is
  // unbuffered), but flushing first keeps the order if something does.
  if (std::fflush(sink) != 0) return errno != 0 ? errno : EIO;
  while (count > 0) {
    const ssize_t written = ::write(fd, next, count);
    if (written >= 0) {
      next += written;
      count -= size_t(written);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    pollfd writable{fd, POLLOUT, 0};
    while (poll(&writable, 1, -1) < 0 && errno == EINTR) {
    }
  }
  return 0;
}

Output::Output(double inputRate, FILE* sink, std::function<void(int)> failed)
    : queue(platform::dispatchQueueCreateSerial("orlent.audio-tap.output")),
      step(inputRate / outputRate),
      sink(sink),
      failed(std::move(failed)) {}

Output::~Output() {
  if (queue == nullptr) return;
  // Tasks still queued refer to this object: let them finish first.
  drain();
  platform::dispatchRelease(queue);
}

void Output::write(std::vector<float> samples) {
  platform::dispatchAsync(queue, [this, samples = std::move(samples)] { writeBlock(samples); });
}

void Output::writeOnQueue(const std::vector<float>& samples) { writeBlock(samples); }

void Output::drain() {
  platform::dispatchSync(queue, [] {});
}

void Output::writeBlock(const std::vector<float>& samples) {
  // After a failure nothing more reaches the sink: the stream has a hole.
  if (error.load() != 0) return;
  std::vector<float> out;
  resampleBlock(step, position, last, samples.data(), samples.size(), out);
  const int failure = writeAll(sink, out.data(), out.size() * sizeof(float));
  if (failure == 0) return;
  error.store(failure);
  if (failed) failed(failure);
}

}  // namespace orlent

// Output: the sample stream writer. Resamples blocks of mono samples from the
// tap's rate to outputRate by linear interpolation, carrying its position and
// the last input sample across blocks, and writes the result as raw 32-bit
// floats. The work runs on its own serial queue "orlent.audio-tap.output".
// A block that cannot be written in full (a full disk, /dev/full, a closed
// descriptor, a pipe whose reader has gone) is a failure the owner hears of
// at once; nothing is written after it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <vector>

#include "platform/platform.h"

namespace orlent {

// Samples per second of the output stream. Set once, first thing at start.
extern double outputRate;

// The resampling of one block: appends to `out` the samples at positions
// `position`, `position` + `step`, ... that fall below `count` on the sequence
// {last, samples[0], ..., samples[count - 1]}, then moves `position` and
// `last` on for the next block. Pure apart from its arguments.
void resampleBlock(double step, double& position, float& last, const float* samples, size_t count,
                   std::vector<float>& out);

// Whether Output can resample from `inputRate`: a finite rate of at least
// one sample a second. Below that (or at infinity, or NaN) each input sample
// would stand for so many output samples, or the position would advance so
// little, that a block could take forever to write.
bool usableInputRate(double inputRate);

// Writes `count` bytes to `sink` and flushes it: 0 when all of them went
// out, else the errno of the write that failed. A descriptor its owner made
// non-blocking is waited for, not given up on. Any thread.
int writeAll(FILE* sink, const void* bytes, size_t count);

class Output {
 public:
  // `inputRate` is usable (above). Samples go to `sink` (standard output in
  // the program), which the caller keeps open for the life of the Output.
  // `failed`, when given, is called once, on the output queue, with the
  // errno of the first block that could not be written; the blocks after it
  // are dropped. When the system cannot start the output queue, ok() is
  // false and the Output must not be written to or drained.
  explicit Output(double inputRate, FILE* sink = stdout, std::function<void(int error)> failed = nullptr);
  // Waits for the blocks already handed over, then releases the queue. Not
  // from the output queue.
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Hands the block to the queue and returns at once. Any thread; blocks are
  // written in the order of the calls.
  void write(std::vector<float> samples);

  // Writes the block now. On the output queue only (queue()): a capture
  // whose blocks come there already needs no second hand-over.
  void writeOnQueue(const std::vector<float>& samples);
  platform::DispatchQueue* outputQueue() const { return queue; }

  // Returns once every block handed over before the call is written. Not from
  // the output queue.
  void drain();

  bool ok() const { return queue != nullptr; }

  // The errno of the first block that could not be written, 0 while every
  // one was. After drain() it counts every block handed over before. Any
  // thread.
  int writeError() const { return error.load(); }

 private:
  void writeBlock(const std::vector<float>& samples);

  platform::DispatchQueue* queue;
  const double step;
  double position = 0;  // owned by `queue`
  float last = 0;       // owned by `queue`
  FILE* sink;
  const std::function<void(int)> failed;
  std::atomic<int> error{0};  // written on `queue` only
};

}  // namespace orlent

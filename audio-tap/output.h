// Output: the sample stream writer. Resamples blocks of mono samples from the
// tap's rate to outputRate by linear interpolation, carrying its position and
// the last input sample across blocks, and writes the result as raw 32-bit
// floats. The work runs on its own serial queue "orlent.audio-tap.output".
#pragma once

#include <cstddef>
#include <cstdio>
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

class Output {
 public:
  // `inputRate` is usable (above). Samples go to `sink` (standard output in
  // the program), which the caller keeps open for the life of the Output.
  // When the system cannot start the output queue, ok() is false and the
  // Output must not be written to or drained.
  explicit Output(double inputRate, FILE* sink = stdout);
  // Waits for the blocks already handed over, then releases the queue. Not
  // from the output queue.
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Hands the block to the queue and returns at once. Any thread; blocks are
  // written in the order of the calls.
  void write(std::vector<float> samples);

  // Returns once every block handed over before the call is written. Not from
  // the output queue.
  void drain();

  bool ok() const { return queue != nullptr; }

 private:
  void writeBlock(const std::vector<float>& samples);

  platform::DispatchQueue* queue;
  const double step;
  double position = 0;  // owned by `queue`
  float last = 0;       // owned by `queue`
  FILE* sink;
};

}  // namespace orlent

// Timeline: a recording's time line against the wall clock, for the
// sound-server back end. It begins at the first clock data, less the time
// that data covered. A clock that takes over from another (or the stop,
// with no clock running) brings the count to the wall-clock time since:
// that covers the time between the clocks, when nothing counted. (Counting
// the time since the old clock's last data counted a moment twice: the new
// one's data begins up to a fragment before its first comes, and the output
// grew 0.1 % longer than the wall time in ten minutes on PipeWire.) Pure;
// the time is passed in.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace orlent::platform {

class Timeline {
 public:
  using Time = std::chrono::steady_clock::time_point;

  explicit Timeline(uint32_t rate) : rate(rate) {}

  // The first clock data, `frames` of it, came at `now`; later calls do
  // nothing.
  void firstData(Time now, size_t frames);
  bool begun() const { return start.has_value(); }
  // How many frames the clock must count now for the recording to be as
  // long as the wall-clock time since it began, having `counted` so far; 0
  // when it has counted more, and before it began.
  uint64_t framesToWallClock(Time now, uint64_t counted) const;

 private:
  uint32_t rate;
  std::optional<Time> start;
};

}  // namespace orlent::platform

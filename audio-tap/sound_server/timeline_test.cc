// The time line against the wall clock, on a clock of the test's own.
#include "sound_server/timeline.h"

#include <gtest/gtest.h>

namespace orlent::platform {
namespace {

using std::chrono::milliseconds;

TEST(Timeline, BeginsAtTheFirstDataLessWhatItCovered) {
  const Timeline::Time t0{};
  Timeline timeline(48000);
  EXPECT_FALSE(timeline.begun());
  EXPECT_EQ(0u, timeline.framesToWallClock(t0 + milliseconds(500), 0));
  timeline.firstData(t0 + milliseconds(1000), 960);  // 20 ms of data: it began at 980 ms
  timeline.firstData(t0 + milliseconds(5000), 4800);  // not the first: nothing changes
  EXPECT_TRUE(timeline.begun());
  struct Case {
    std::string name;
    int nowMs;
    uint64_t counted;
    uint64_t expected;
  };
  const Case cases[] = {
      {"counted as the wall clock ran", 1980, 48000, 0},
      {"a second between clocks", 2980, 48000, 48000},
      {"counted more than the wall clock ran", 1980, 50000, 0},
      {"half a frame is not a frame", 1000, 959, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, timeline.framesToWallClock(t0 + milliseconds(c.nowMs), c.counted)) << c.name;
  }
}

}  // namespace
}  // namespace orlent::platform

// Which clock counts and when another is wanted, on a clock of the test's
// own.
#include "sound_server/clock_choice.h"

#include <gtest/gtest.h>

namespace orlent::platform {
namespace {

using std::chrono::milliseconds;
const ClockChoice::Time t0 = ClockChoice::Time{} + std::chrono::hours(1);

TEST(ClockChoice, TheFirstClockAndTheDefaultSinkFollowed) {
  ClockChoice clocks;
  EXPECT_EQ(ClockChoice::Need::defaultSink, clocks.look(t0));
  EXPECT_TRUE(clocks.wantsSink("speakers"));
  EXPECT_TRUE(clocks.opens("speakers"));
  clocks.opening("speakers", t0);
  EXPECT_FALSE(clocks.wantsSink("speakers")) << "the new clock is on it already";
  EXPECT_EQ(ClockChoice::Need::nothing, clocks.look(t0 + milliseconds(5000))) << "no clock has delivered yet";
  EXPECT_EQ(std::nullopt, clocks.tookOver());
  clocks.delivered(t0 + milliseconds(100));
  EXPECT_FALSE(clocks.wantsSink("speakers"));
  // Headphones become the default, then speakers again before the new
  // clock delivered: that one goes.
  EXPECT_TRUE(clocks.wantsSink("headphones"));
  clocks.opening("headphones", t0 + milliseconds(200));
  EXPECT_FALSE(clocks.wantsSink("headphones"));
  EXPECT_TRUE(clocks.wantsSink("speakers"));
  EXPECT_FALSE(clocks.opens("speakers")) << "back on the clock's sink";
  clocks.nextEnded();
  EXPECT_FALSE(clocks.wantsSink("speakers"));
  // And to headphones for good: the new clock takes over.
  clocks.opening("headphones", t0 + milliseconds(300));
  clocks.delivered(t0 + milliseconds(300));
  EXPECT_EQ(std::optional<std::string>("speakers"), clocks.tookOver());
  EXPECT_FALSE(clocks.wantsSink("headphones"));
  EXPECT_TRUE(clocks.hasClock());
  EXPECT_FALSE(clocks.hasNext());
}

TEST(ClockChoice, RenewedAfterASecondOfSilence) {
  struct Case {
    std::string name;
    int lastDataMs;           // when the clock last delivered
    int nextOpenedMs;         // when a new clock was opened, -1 for none
    int nowMs;
    ClockChoice::Need expected;
  };
  const Case cases[] = {
      {"delivering", 1000, -1, 1900, ClockChoice::Need::nothing},
      {"just a second", 1000, -1, 2000, ClockChoice::Need::nothing},
      {"silent", 1000, -1, 2001, ClockChoice::Need::renewal},
      {"silent, a new clock on its way", 1000, 1500, 2400, ClockChoice::Need::nothing},
      {"silent, the new clock silent too", 1000, 1500, 2501, ClockChoice::Need::renewal},
  };
  for (const Case& c : cases) {
    ClockChoice clocks;
    clocks.opening("speakers", t0);
    clocks.tookOver();
    clocks.delivered(t0 + milliseconds(c.lastDataMs));
    if (c.nextOpenedMs >= 0) clocks.opening("headphones", t0 + milliseconds(c.nextOpenedMs));
    EXPECT_EQ(c.expected, clocks.look(t0 + milliseconds(c.nowMs))) << c.name;
  }
}

TEST(ClockChoice, ARenewalOpensOnTheSameSink) {
  ClockChoice clocks;
  clocks.opening("speakers", t0);
  clocks.tookOver();
  clocks.delivered(t0);
  EXPECT_FALSE(clocks.wantsSink("speakers"));
  clocks.renew();
  EXPECT_TRUE(clocks.wantsSink("speakers"));
  EXPECT_TRUE(clocks.opens("speakers"));
  clocks.opening("speakers", t0 + milliseconds(1100));
  EXPECT_FALSE(clocks.wantsSink("speakers")) << "the renewal is under way";
  EXPECT_EQ(std::optional<std::string>("speakers"), clocks.tookOver());
}

TEST(ClockChoice, AClockThatEndsIsReplacedAndAResetForgetsTheClocks) {
  ClockChoice clocks;
  clocks.opening("headphones", t0);
  clocks.tookOver();
  clocks.delivered(t0);
  clocks.currentEnded();  // unplugged
  EXPECT_EQ(ClockChoice::Need::defaultSink, clocks.look(t0 + milliseconds(250)));
  EXPECT_TRUE(clocks.wantsSink("speakers"));
  clocks.renew();
  clocks.reset();
  EXPECT_FALSE(clocks.hasClock());
  EXPECT_TRUE(clocks.everDelivered());
  EXPECT_TRUE(clocks.opens("speakers"));
}

}  // namespace
}  // namespace orlent::platform

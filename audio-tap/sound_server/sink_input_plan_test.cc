// Monitor or per-player streams, and when a sink input is asked for again,
// on a clock of the test's own.
#include "sound_server/sink_input_plan.h"

#include <gtest/gtest.h>

namespace orlent::platform {
namespace {

using std::chrono::milliseconds;
const SinkInputPlan::Time t0 = SinkInputPlan::Time{} + std::chrono::hours(1);
constexpr uint32_t kSpeakers = 1, kHeadphones = 2;

TEST(SinkInputPlan, TheMonitorIsTheOutputWhileNoLeftOutPlayerIsOnItsSink) {
  struct Player {
    uint32_t index;
    uint32_t sink;
    bool leftOut;
  };
  struct Case {
    std::string name;
    std::vector<Player> players;
    bool monitor;
    std::vector<uint32_t> streams;  // the sink inputs that want their own
  };
  const Case cases[] = {
      {"nobody plays", {}, true, {}},
      {"players on the default sink", {{10, kSpeakers, false}, {11, kSpeakers, false}}, true, {}},
      {"one on another sink", {{10, kSpeakers, false}, {11, kHeadphones, false}}, true, {11}},
      {"a left-out one on the default sink",
       {{10, kSpeakers, false}, {11, kHeadphones, false}, {12, kSpeakers, true}},
       false,
       {10, 11}},
      {"a left-out one elsewhere", {{10, kSpeakers, false}, {12, kHeadphones, true}}, true, {}},
  };
  for (const Case& c : cases) {
    SinkInputPlan plan;
    plan.setOutputSink(kSpeakers);
    for (const Player& player : c.players) {
      EXPECT_TRUE(plan.announced(player.index)) << c.name;
      EXPECT_TRUE(plan.undecided()) << c.name;
      plan.found(player.index, player.sink, player.leftOut);
    }
    EXPECT_FALSE(plan.undecided()) << c.name;
    EXPECT_EQ(c.monitor, plan.monitorIsOutput()) << c.name;
    std::vector<uint32_t> streams;
    for (const Player& player : c.players) {
      if (plan.wantsStream(player.index)) streams.push_back(player.index);
    }
    EXPECT_EQ(c.streams, streams) << c.name;
    EXPECT_EQ(c.streams, plan.dueForAsking(t0 + milliseconds(250))) << c.name;
  }
}

TEST(SinkInputPlan, NoMonitorBeforeTheOutputSinkIsKnown) {
  SinkInputPlan plan;
  EXPECT_FALSE(plan.monitorIsOutput());
  plan.announced(10);
  plan.found(10, kSpeakers, false);
  EXPECT_TRUE(plan.wantsStream(10));
}

// A left-out player arrives on the default sink, then leaves: the streams of
// the others come and are handed back to the monitor.
TEST(SinkInputPlan, HandOversBothWays) {
  SinkInputPlan plan;
  plan.setOutputSink(kSpeakers);
  plan.announced(10);
  plan.found(10, kSpeakers, false);
  EXPECT_TRUE(plan.monitorIsOutput());
  plan.announced(12);
  EXPECT_TRUE(plan.undecided());
  EXPECT_TRUE(plan.monitorIsOutput()) << "not known yet: the output is held, not cut";
  plan.found(12, kSpeakers, true);
  EXPECT_FALSE(plan.monitorIsOutput());
  EXPECT_EQ(std::vector<uint32_t>{10}, plan.dueForAsking(t0 + milliseconds(100)));
  plan.streamOpened(10, t0 + milliseconds(110));
  EXPECT_EQ(std::vector<uint32_t>{}, plan.streamsNotWanted());
  // A change of the left-out one (it may have moved) is awaited too.
  plan.announced(12);
  EXPECT_TRUE(plan.undecided());
  plan.found(12, kSpeakers, true);
  EXPECT_TRUE(plan.removed(12)) << "no stream: forgotten";
  EXPECT_TRUE(plan.monitorIsOutput());
  EXPECT_EQ(std::vector<uint32_t>{10}, plan.streamsNotWanted());
  EXPECT_FALSE(plan.streamEnded(10, t0 + milliseconds(300))) << "handed over: not asked again";
  EXPECT_EQ(std::vector<uint32_t>{}, plan.streamsNotWanted());
  EXPECT_EQ(std::vector<uint32_t>{}, plan.dueForAsking(t0 + milliseconds(1000)));
}

TEST(SinkInputPlan, AStreamTheServerEndsIsAskedForAgain) {
  SinkInputPlan plan;
  plan.setOutputSink(kSpeakers);
  plan.announced(11);
  plan.found(11, kHeadphones, false);
  plan.streamOpened(11, t0);
  EXPECT_FALSE(plan.streamEnded(11, t0 + milliseconds(100))) << "ended as soon as opened: not at once";
  EXPECT_EQ(std::vector<uint32_t>{}, plan.dueForAsking(t0 + milliseconds(200)));
  EXPECT_EQ(std::vector<uint32_t>{11}, plan.dueForAsking(t0 + milliseconds(250)));
  EXPECT_EQ(std::vector<uint32_t>{}, plan.dueForAsking(t0 + milliseconds(400)));
  EXPECT_EQ(std::vector<uint32_t>{11}, plan.dueForAsking(t0 + milliseconds(500)));
  plan.streamOpened(11, t0 + milliseconds(510));
  EXPECT_TRUE(plan.streamEnded(11, t0 + milliseconds(2000))) << "a moved player's stream: at once";
}

TEST(SinkInputPlan, RemovedSinkInputs) {
  SinkInputPlan plan;
  plan.setOutputSink(kSpeakers);
  plan.announced(11);
  EXPECT_TRUE(plan.removed(11)) << "gone before its information came";
  EXPECT_FALSE(plan.undecided());
  plan.announced(12);
  plan.notFound(12);
  EXPECT_FALSE(plan.undecided());
  plan.announced(13);
  plan.found(13, kHeadphones, false);
  plan.streamOpened(13, t0);
  EXPECT_FALSE(plan.removed(13)) << "its stream still delivers what it buffered";
  EXPECT_FALSE(plan.wantsStream(13));
  EXPECT_FALSE(plan.announced(13)) << "a change after the removal is not asked for";
  EXPECT_FALSE(plan.streamEnded(13, t0 + milliseconds(1000)));
  EXPECT_EQ(std::vector<uint32_t>{}, plan.dueForAsking(t0 + milliseconds(2000)));
}

}  // namespace
}  // namespace orlent::platform

// The simulated system's own bookkeeping.
#include <malloc.h>

#include <gtest/gtest.h>

#include "core_audio/core_audio.h"
#include "testing/scenario.h"

namespace orlent::platform {
namespace {

// A watcher asks for the process list every second for as long as it runs:
// without a trace file nothing of those calls may be kept.
TEST(Simulation, NothingGrowsWithoutATraceFile) {
  testing::loadScenario(R"({"processes":[{"object":100,"pid":10,"bundle":"com.example.a","input":true}]})");
  const PropertyAddress list{fourCC("prs#"), kScopeGlobal, kElementMain};
  uint32_t size = 0;
  ASSERT_EQ(0, audioObjectGetPropertyDataSize(kSystemObject, list, 0, nullptr, &size));
  const size_t before = mallinfo2().uordblks;
  for (int tick = 0; tick < 20000; ++tick) {
    ASSERT_EQ(0, audioObjectGetPropertyDataSize(kSystemObject, list, 0, nullptr, &size));
    ASSERT_EQ(4u, size);
  }
  const size_t after = mallinfo2().uordblks;
  EXPECT_LT(after, before + 16384) << "grew by " << (after - before) << " bytes";
}

}  // namespace
}  // namespace orlent::platform

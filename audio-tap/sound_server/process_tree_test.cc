// The parent chain that decides which processes are left out.
#include "sound_server/process_tree.h"

#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

namespace orlent::platform {
namespace {

TEST(ParentInStat, Forms) {
  struct Case {
    std::string text;
    std::optional<Pid> parent;
  };
  const Case cases[] = {
      {"1234 (paplay) S 1200 1234 1200 0 -1", 1200},
      {"77 (a b) c) (d) R 5 77", 5},  // the name may hold spaces and parentheses
      {"1 (systemd) S 0 1 1", 0},
      {"12 (x) S", std::nullopt},
      {"12 (x) S 3x", std::nullopt},
      {"12 x S 3", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.parent, parentInStat(c.text)) << c.text;
}

TEST(ParentOf, ThisProcess) {
  EXPECT_EQ(Pid(getppid()), parentOf(Pid(getpid())));
  EXPECT_EQ(std::nullopt, parentOf(0));
  EXPECT_EQ(std::nullopt, parentOf(-3));
}

TEST(IsOrDescendsFrom, Chains) {
  // 40 -> 30 -> 20 -> 1; 50 -> 1; 60 <-> 61 (a cycle); 70 without a parent.
  const std::map<Pid, Pid> parents = {{40, 30}, {30, 20}, {20, 1}, {50, 1}, {60, 61}, {61, 60}, {1, 0}};
  auto parent = [&](Pid pid) -> std::optional<Pid> {
    auto found = parents.find(pid);
    if (found == parents.end()) return std::nullopt;
    return found->second;
  };
  struct Case {
    Pid pid;
    std::set<Pid> ancestors;
    bool expected;
  };
  const Case cases[] = {
      {40, {40}, true}, {40, {20}, true}, {40, {50}, false}, {50, {20, 30}, false},
      {60, {20}, false}, {70, {70}, true}, {70, {20}, false}, {40, {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, isOrDescendsFrom(c.pid, c.ancestors, parent)) << c.pid;
  }
  // With the real process table: this test descends from its parent.
  EXPECT_TRUE(isOrDescendsFrom(Pid(getpid()), {Pid(getppid())}));
  EXPECT_FALSE(isOrDescendsFrom(Pid(getppid()), {Pid(getpid())}));
}

}  // namespace
}  // namespace orlent::platform

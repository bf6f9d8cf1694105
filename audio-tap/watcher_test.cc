#include "watcher.h"

#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/scenario.h"

namespace orlent {
namespace {

// One row of the table: the scripted input and the output wanted from it. There may be more
// expected ticks than snapshots; the last snapshot then stays in force, as in the case with one
// snapshot and four ticks, where the last three must be silent.
struct TickCase {
  std::string name;
  std::string snapshots;  // the "snapshots" array: one per tick
  // An empty string means that the tick emits nothing. The length of this vector also sets how
  // many ticks are run, so a trailing "" is a real check that no late line appears.
  std::vector<std::string> expected;  // per tick, its lines joined
};

// Plays one case and returns the text emitted by each tick. Loading the scenario comes first,
// since the ticks read their input users from it.
std::vector<std::string> runTicks(const TickCase& c, const std::set<platform::Pid>& ignored) {
  testing::loadScenario(R"({"snapshots":)" + c.snapshots + "}");
  // Lives outside the loop so that each tick is compared with the one before; a fresh map per tick
  // would report a running application again and again and never a stop.
  InputByApp remembered;
  std::vector<std::string> ticks;
  for (size_t i = 0; i < c.expected.size(); ++i) {
    std::string lines;
    watchTick(ignored, remembered, [&](const platform::JsonObject& object) {
      std::string line;
      // A failed assertion returns from this lambda only, not from runTicks: the test is marked as
      // failed, the line is left out and the remaining ticks still run.
      ASSERT_TRUE(platform::jsonSerializeSortedKeys(object, &line));
      lines += line + "\n";
    });
    ticks.push_back(lines);
  }
  return ticks;
}

// The newline is a separate ordinary literal because a raw string would keep the backslash and the
// n as two characters. Keys stand in sorted order, "app" before "input", to match the serializer's
// text exactly.
std::string trueLine(const std::string& app) { return R"({"app":")" + app + R"(","input":true})" "\n"; }
std::string falseLine(const std::string& app) { return R"({"app":")" + app + R"(","input":false})" "\n"; }

// A tick whose system cannot be asked (a sound server between connections)
// writes nothing and forgets nothing: the next one compares with what was
// seen before it.
TEST(CompareInputUsers, ATickThatCannotAskChangesNothing) {
  using platform::InputUser;
  InputByApp remembered;
  std::vector<std::string> lines;
  auto emit = [&](const platform::JsonObject& object) {
    std::string line;
    ASSERT_TRUE(platform::jsonSerializeSortedKeys(object, &line));
    lines.push_back(line);
  };
  const std::vector<InputUser> taking = {InputUser{5, "a", true}, InputUser{6, "b", true}};
  compareInputUsers(taking, {}, remembered, emit);
  compareInputUsers(std::nullopt, {}, remembered, emit);
  compareInputUsers(std::nullopt, {}, remembered, emit);
  EXPECT_EQ((InputByApp{{"a", true}, {"b", true}}), remembered);
  compareInputUsers(std::vector<InputUser>{InputUser{5, "a", true}}, {}, remembered, emit);
  EXPECT_EQ((std::vector<std::string>{R"({"app":"a","input":true})", R"({"app":"b","input":true})",
                                      R"({"app":"b","input":false})"}),
            lines);
}

TEST(WatchTick, Sequences) {
  const std::string a = "com.example.a", b = "com.example.b";
  // Traced for "start and stop": tick 1 sees false for an unknown application and is silent, tick
  // 2 turns it true and emits a line, tick 3 turns it false and emits another, and tick 4 sees the
  // third snapshot again and is silent.
  const TickCase cases[] = {
      {"first tick: only applications taking input",
       R"([{"processes":[{"object":1001,"pid":5,"bundle":"com.example.a","input":true},
                         {"object":1002,"pid":6,"bundle":"com.example.b","input":false}]}])",
       {trueLine(a)}},
      {"same state: nothing, tick after tick",
       R"([{"processes":[{"object":1001,"pid":5,"bundle":"com.example.a","input":true},
                         {"object":1002,"pid":6,"bundle":"com.example.b","input":false}]}])",
       {trueLine(a), "", "", ""}},
      {"start and stop",
       R"([{"processes":[{"object":1001,"pid":5,"bundle":"com.example.a","input":false}]},
           {"processes":[{"object":1001,"pid":5,"bundle":"com.example.a","input":true}]},
           {"processes":[{"object":1001,"pid":5,"bundle":"com.example.a","input":false}]}])",
       {"", trueLine(a), falseLine(a), ""}},
      {"lines of a tick in identifier order",
       R"([{"processes":[{"object":1002,"pid":6,"bundle":"com.example.b","input":true},
                         {"object":1001,"pid":5,"bundle":"com.example.a","input":true}]}])",
       {trueLine(a) + trueLine(b)}},
      {"ignored PIDs never count, others with their identifier do",
       R"([{"processes":[{"object":1001,"pid":10,"bundle":"com.example.a","input":true},
                         {"object":1002,"pid":11,"bundle":"com.example.b","input":true}]},
           {"processes":[{"object":1001,"pid":10,"bundle":"com.example.a","input":true},
                         {"object":1002,"pid":11,"bundle":"com.example.b","input":true},
                         {"object":1003,"pid":12,"bundle":"com.example.a","input":true}]}])",
       {"", trueLine(a)}},
      {"no identifier or an empty one: never a line",
       R"([{"processes":[{"object":1001,"pid":5,"input":true},
                         {"object":1002,"pid":6,"bundle":"","input":true}]}])",
       {"", ""}},
      {"PID unreadable: counted",
       R"([{"processes":[{"object":1001,"bundle":"com.example.a","input":true}]}])", {trueLine(a)}},
      {"input unreadable: not taking input",
       R"([{"processes":[{"object":1001,"pid":5,"bundle":"com.example.a","input":true}]},
           {"processes":[{"object":1001,"pid":5,"bundle":"com.example.a"}]}])",
       {trueLine(a), falseLine(a)}},
      {"any non-zero input value counts",
       R"([{"processes":[{"object":1001,"pid":5,"bundle":"com.example.a","input":2}]}])", {trueLine(a)}},
      {"two processes of one application",
       R"([{"processes":[{"object":1001,"pid":5,"bundle":"com.example.a","input":true},
                         {"object":1002,"pid":6,"bundle":"com.example.a","input":false}]},
           {"processes":[{"object":1001,"pid":5,"bundle":"com.example.a","input":false},
                         {"object":1002,"pid":6,"bundle":"com.example.a","input":false}]}])",
       {trueLine(a), falseLine(a)}},
      {"the second process of an application taking input",
       R"([{"processes":[{"object":1001,"pid":5,"bundle":"com.example.a","input":false},
                         {"object":1002,"pid":6,"bundle":"com.example.a","input":true}]}])",
       {trueLine(a)}},
      {"quits while taking input: one false, then nothing",
       R"([{"processes":[{"object":1001,"pid":5,"bundle":"com.example.a","input":true}]},
           {"processes":[]}])",
       {trueLine(a), falseLine(a), ""}},
      {"quits while not taking input: nothing; comes back taking input: true",
       R"([{"processes":[{"object":1001,"pid":5,"bundle":"com.example.a","input":false}]},
           {"processes":[]},
           {"processes":[{"object":1001,"pid":5,"bundle":"com.example.a","input":true}]}])",
       {"", "", trueLine(a)}},
      {"process list unreadable: false for those taking input, true again after",
       R"([{"processes":[{"object":1001,"pid":5,"bundle":"com.example.a","input":true},
                         {"object":1002,"pid":6,"bundle":"com.example.b","input":false}]},
           {"processes":[],"unreadable":true},
           {"processes":[{"object":1001,"pid":5,"bundle":"com.example.a","input":true},
                         {"object":1002,"pid":6,"bundle":"com.example.b","input":false}]}])",
       {trueLine(a), falseLine(a), trueLine(a)}},
      {"list shrank while read: the zero entries are skipped",
       R"([{"processes":[{"object":1001,"pid":5,"bundle":"com.example.a","input":true},
                         {"object":1002,"pid":6,"bundle":"com.example.b","input":true}],"shrinkBy":1}])",
       {trueLine(a)}},
  };
  for (const TickCase& c : cases) {
    // PIDs 10 and 11 are ignored in all cases, but only the case about ignored PIDs uses them; a
    // new case that picks one of these numbers would see that process skipped.
    std::vector<std::string> got = runTicks(c, {10, 11});
    ASSERT_EQ(c.expected.size(), got.size()) << c.name;
    // Ticks are counted from 1 in the message, and a mismatch doesn't stop the loop, so one run
    // shows every wrong tick of a case.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(c.expected[i], got[i]) << c.name << ", tick " << i + 1;
  }
}

}  // namespace
}  // namespace orlent

namespace orlent {
namespace {

// With no descriptor left for the main loop, watch ends through a message
// instead of aborting.
TEST(Watch, NoDescriptorForTheTimer) {
  // A fresh process: this one's main loop may already have its descriptor.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The limit of zero leaves open descriptors usable, so standard error still takes the message,
  // but any new one is refused and creating the timer fails. The scenario is loaded before the
  // limit drops. The pattern is anchored at both ends, so any additional output on standard error
  // fails the test too.
  EXPECT_EXIT(
      {
        testing::loadScenario("{}");
#if defined(__SANITIZE_ADDRESS__)
        // The leak check at exit reads /proc through a descriptor of its
        // own; with none left it could not run, so it runs here.
        __lsan_do_leak_check();
#endif
        rlimit none = {};
        setrlimit(RLIMIT_NOFILE, &none);
        watch();
      },
      ::testing::ExitedWithCode(1), "^Could not start watching \\(eventfd: Too many open files\\)\n$");
}

}  // namespace
}  // namespace orlent

// The dispatch facilities of the platform layer.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace orlent::platform {
namespace {

// The tasks share plain vectors without a lock: the queue runs one task at a time, and the test
// reads them only after the sync. Overlap and the thread are recorded in atomics, so that a queue
// breaking these rules is still reported.
TEST(SerialQueue, RunsTasksInOrderOneAtATimeOnItsOwnThread) {
  DispatchQueue* queue = dispatchQueueCreateSerial("test.serial");
  std::vector<int> order;  // touched by the queue only, read after a sync
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::string> labels;
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> onCaller{false};
  for (int i = 0; i < 200; ++i) {
    dispatchAsync(queue, [&, i] {
      // fetch_add returns the count before this task entered, so anything but 0 means that another
      // task is still inside.
      if (running.fetch_add(1) != 0) overlapped = true;
      if (std::this_thread::get_id() == caller) onCaller = true;
      order.push_back(i);
      // True for i = 0, 50, 100 and 150, which gives the four labels expected below.
      if (i % 50 == 0) labels.push_back(dispatchCurrentQueueLabel());
      running.fetch_sub(1);
    });
  }
  // An empty sync serves as a barrier: it returns once the 200 tasks before it have run. The tasks
  // hold references to locals of this test, so they must be finished before it ends.
  dispatchSync(queue, [] {});
  std::vector<int> expected(200);
  for (int i = 0; i < 200; ++i) expected[i] = i;
  EXPECT_EQ(expected, order);
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(onCaller);
  EXPECT_EQ(std::vector<std::string>(4, "test.serial"), labels);
  EXPECT_EQ("test.serial", dispatchQueueGetLabel(queue));
  // The test's own thread is not running a queue task, so there is no label to report.
  EXPECT_EQ("", dispatchCurrentQueueLabel());
  dispatchRelease(queue);
}

TEST(SerialQueue, SyncWaitsForEarlierTasks) {
  DispatchQueue* queue = dispatchQueueCreateSerial("test.sync");
  std::atomic<bool> done{false};
  // A slow earlier task: a sync that did not wait for it would find it unfinished.
  dispatchAsync(queue, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    done = true;
  });
  dispatchSync(queue, [] {});
  EXPECT_TRUE(done);
  dispatchRelease(queue);
}

TEST(SerialQueue, ReleaseLetsQueuedTasksRun) {
  DispatchQueue* queue = dispatchQueueCreateSerial("test.release");
  // Shared and captured by value, because nothing joins the tasks: one that runs after the test
  // has given up must not touch a dead local.
  auto count = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 10; ++i) dispatchAsync(queue, [count] { count->fetch_add(1); });
  dispatchRelease(queue);
  // The queue may no longer be used for a sync after its release, so the count is polled each
  // millisecond, for 60000 rounds at the most.
  for (int i = 0; i < 60000 && count->load() < 10; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(10, count->load());
}

// dispatchMain never returns: these run in a child process that the handlers end.
TEST(MainLoop, TimerRepeatsOnTheMainQueueNoSoonerThanItsInterval) {
  // The exit status tells the outcome: 3 is success, 20 a tick off the main queue, 21 a third tick
  // that came too early.
  EXPECT_EXIT(
      {
        auto start = std::chrono::steady_clock::now();
        static std::vector<double> at;
        DispatchSource* timer = dispatchSourceCreateTimer(dispatchMainQueue());
        dispatchSourceSetTimerStartingNow(timer, 50000000, 0);
        dispatchSourceSetEventHandler(timer, [start] {
          at.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
          if (dispatchCurrentQueueLabel() != dispatchQueueGetLabel(dispatchMainQueue())) std::_Exit(20);
          // The first tick is due at once and the next ones 50 ms apart, so the third is due 2 *
          // 50 = 100 ms after the start, or later.
          if (at.size() == 3) std::_Exit(at[2] >= 0.1 ? 3 : 21);
        });
        dispatchResume(timer);
        dispatchMain();
      },
      ::testing::ExitedWithCode(3), "");
}

TEST(MainLoop, MainQueueTasksRunOnTheMainThread) {
  EXPECT_EXIT(
      {
        const auto mainThread = std::this_thread::get_id();
        std::thread other([mainThread] {
          // Posted from a second thread, so a task run directly by its poster would see another
          // thread id and exit with 22.
          dispatchAsync(dispatchMainQueue(), [mainThread] {
            std::_Exit(std::this_thread::get_id() == mainThread ? 4 : 22);
          });
        });
        other.detach();
        dispatchMain();
      },
      ::testing::ExitedWithCode(4), "");
}

TEST(MainLoop, SignalSourceRunsAfterTheDefaultActionIsOff) {
  struct Case {
    int signalNumber;
    int status;
  };
  // Each signal has its own exit status, so a run cannot pass on the handler of the other.
  for (Case c : {Case{SIGTERM, 5}, Case{SIGINT, 6}}) {
    EXPECT_EXIT(
        {
          signalIgnoreForSource(c.signalNumber);
          DispatchSource* source = dispatchSourceCreateSignal(c.signalNumber, dispatchMainQueue());
          dispatchSourceSetEventHandler(source, [c] { std::_Exit(c.status); });
          dispatchResume(source);
          // Sent from a queue thread, which blocks every signal: it must still
          // reach the source rather than be lost.
          DispatchQueue* queue = dispatchQueueCreateSerial("test.sender");
          dispatchAsync(queue, [c] { kill(getpid(), c.signalNumber); });
          dispatchMain();
        },
        ::testing::ExitedWithCode(c.status), "")
        << "signal " << c.signalNumber;
  }
}

// Status 8 means that the early signal reached the handler. A second source, a timer, bounds the
// wait so that a lost signal fails the test instead of hanging it.
TEST(MainLoop, SignalArrivingBeforeItsSourceExistsIsNotLost) {
  for (int signalNumber : {SIGTERM, SIGINT}) {
    EXPECT_EXIT(
        {
          signalIgnoreForSource(signalNumber);
          // Arrives after the default action is off and before the source exists.
          kill(getpid(), signalNumber);
          DispatchSource* source = dispatchSourceCreateSignal(signalNumber, dispatchMainQueue());
          dispatchSourceSetEventHandler(source, [] { std::_Exit(8); });
          dispatchResume(source);
          DispatchSource* giveUp = dispatchSourceCreateTimer(dispatchMainQueue());
          dispatchSourceSetTimerStartingNow(giveUp, 2000000000, 0);
          static int ticks = 0;
          dispatchSourceSetEventHandler(giveUp, [] {
            // The timer's first tick comes at once and must not count as a timeout; the second, 2
            // s later, gives up with 33.
            if (++ticks == 2) std::_Exit(33);
          });
          dispatchResume(giveUp);
          dispatchMain();
        },
        ::testing::ExitedWithCode(8), "")
        << "signal " << signalNumber;
  }
}

// Status 7 needs both bytes in order and then the end of the file. The other statuses name the
// step that failed: 30 the pipe, 31 the bytes received, 32 the write.
TEST(MainLoop, ReadSourceFiresOnDataAndOnEndOfFile) {
  EXPECT_EXIT(
      {
        int fds[2];
        if (pipe(fds) != 0) std::_Exit(30);
        static std::string got;
        DispatchSource* source = dispatchSourceCreateRead(fds[0], dispatchMainQueue());
        dispatchSourceSetEventHandler(source, [fd = fds[0]] {
          // One byte is taken per call, so the source has to fire again for the "b" left in the
          // pipe, and once more for the end of the file.
          char byte;
          ssize_t n = read(fd, &byte, 1);
          if (n == 1) got.push_back(byte);
          if (n == 0) std::_Exit(got == "ab" ? 7 : 31);
        });
        dispatchResume(source);
        std::thread writer([w = fds[1]] {
          if (write(w, "ab", 2) != 2) std::_Exit(32);
          // Closing the only write end is what makes read return 0; without it the handler would
          // never reach its exit.
          close(w);
        });
        writer.detach();
        dispatchMain();
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace orlent::platform

// Dispatch facilities on Linux: one thread per serial queue, and a poll(2)
// loop on the main thread that serves the main queue and every source.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/threads.h"

namespace orlent::platform {

class DispatchQueue {
 public:
  explicit DispatchQueue(std::string label, bool isMain) : label(std::move(label)), isMain(isMain) {}

  const std::string label;
  const bool isMain;
  // Guards `tasks`, `released` and `senders`; held for no call out of this
  // file and never while a task runs.
  std::mutex mutex;
  std::condition_variable ready;  // a task, the release, or the last sender gone
  std::deque<Task> tasks;
  bool released = false;
  // dispatchAsync calls still touching the queue after queuing their task;
  // a released queue is freed only once none is left.
  int senders = 0;
};

namespace {

thread_local const DispatchQueue* currentQueue = nullptr;

using Clock = std::chrono::steady_clock;

}  // namespace

class DispatchSource {
 public:
  enum class Kind { signal, read, timer };
  Kind kind;
  int fd = -1;
  Task handler;
  bool resumed = false;
  bool scheduled = false;
  Clock::duration interval{};
  Clock::time_point next{};
};

namespace {

// The main queue and the sources, served by dispatchMain. Created on first use
// and never freed: handlers end the process from inside the loop.
struct MainLoop {
  DispatchQueue queue{"com.apple.main-thread", true};
  int wakeFd = -1;  // made under `sourcesMutex` when missing
  // Guards `sources` and every source's fields; never held while a handler
  // runs.
  std::mutex sourcesMutex;
  std::vector<DispatchSource*> sources;
};

MainLoop& mainLoop() {
  static MainLoop* loop = [] {
    auto* created = new MainLoop;
    created->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return created;
  }();
  return *loop;
}

void setError(std::string* error, const char* what, int number) {
  if (error != nullptr) *error = std::string(what) + ": " + std::strerror(number);
}

// The main loop's wake-up descriptor, made now if the system had none to
// give when the loop was first used. False when it still cannot be made.
bool mainLoopCanWake(std::string* error) {
  MainLoop& loop = mainLoop();
  std::lock_guard<std::mutex> lock(loop.sourcesMutex);
  if (loop.wakeFd < 0) loop.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (loop.wakeFd >= 0) return true;
  setError(error, "eventfd", errno);
  return false;
}

void serveSerialQueue(DispatchQueue* queue) {
  currentQueue = queue;
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> lock(queue->mutex);
      queue->ready.wait(lock, [&] { return !queue->tasks.empty() || queue->released; });
      if (queue->tasks.empty()) break;
      task = std::move(queue->tasks.front());
      queue->tasks.pop_front();
    }
    task();
  }
  {
    // The last sender's notification wakes this wait; it touches the queue
    // no more once it has let go of the mutex.
    std::unique_lock<std::mutex> lock(queue->mutex);
    queue->ready.wait(lock, [&] { return queue->senders == 0; });
  }
  delete queue;
}

void wakeMainLoop() {
  uint64_t one = 1;
  ssize_t written;
  do {
    written = write(mainLoop().wakeFd, &one, sizeof one);
  } while (written < 0 && errno == EINTR);
}

void runMainQueueTasks() {
  MainLoop& loop = mainLoop();
  uint64_t count;
  while (read(loop.wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
  }
  for (;;) {
    Task task;
    {
      std::lock_guard<std::mutex> lock(loop.queue.mutex);
      if (loop.queue.tasks.empty()) return;
      task = std::move(loop.queue.tasks.front());
      loop.queue.tasks.pop_front();
    }
    task();
  }
}

[[noreturn]] void misuse(const char* what) {
  std::fprintf(stderr, "dispatch: %s\n", what);
  std::abort();
}

DispatchSource* addSource(DispatchSource::Kind kind, int fd) {
  auto* source = new DispatchSource;
  source->kind = kind;
  source->fd = fd;
  MainLoop& loop = mainLoop();
  std::lock_guard<std::mutex> lock(loop.sourcesMutex);
  loop.sources.push_back(source);
  return source;
}

}  // namespace

SignalsBlockedForNewThreads::SignalsBlockedForNewThreads() {
  sigset_t all;
  sigfillset(&all);
  // Signals a thread causes itself stay unblocked: a write to a pipe without
  // reader must have the effect the process chose for SIGPIPE (the default
  // action ends check and watch; record ignores it and reports EPIPE), and
  // faults must not hang.
  for (int own : {SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&all, own);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
}

SignalsBlockedForNewThreads::~SignalsBlockedForNewThreads() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }

std::thread startThreadWithSignalsBlocked(std::function<void()> body) {
  SignalsBlockedForNewThreads blocked;
  return std::thread(std::move(body));
}

DispatchQueue* dispatchQueueCreateSerial(const char* label, std::string* error) {
  auto* queue = new DispatchQueue(label ? label : "", false);
  std::thread worker;
  try {
    worker = startThreadWithSignalsBlocked([queue] { serveSerialQueue(queue); });
  } catch (const std::system_error& e) {
    setError(error, "thread", e.code().value());
    delete queue;
    return nullptr;
  }
  // Thread names hold 15 characters; keep the distinctive end of the label.
  std::string name = queue->label.size() > 15 ? queue->label.substr(queue->label.size() - 15)
                                              : queue->label;
  pthread_setname_np(worker.native_handle(), name.c_str());
  worker.detach();
  return queue;
}

void dispatchRelease(DispatchQueue* queue) {
  if (queue == nullptr || queue->isMain) return;
  std::lock_guard<std::mutex> lock(queue->mutex);
  queue->released = true;
  queue->ready.notify_one();
}

DispatchQueue* dispatchMainQueue() { return &mainLoop().queue; }

std::string dispatchQueueGetLabel(const DispatchQueue* queue) { return queue ? queue->label : std::string(); }

std::string dispatchCurrentQueueLabel() { return currentQueue ? currentQueue->label : std::string(); }

void dispatchAsync(DispatchQueue* queue, Task task) {
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->tasks.push_back(std::move(task));
    ++queue->senders;
  }
  // Woken after the unlock, the worker finds the mutex free; woken before
  // it, the worker would only wake to sleep on the mutex until the unlock,
  // a second pair of context switches for every block handed over.
  queue->ready.notify_one();
  if (queue->isMain) wakeMainLoop();
  // A released queue waits for this before it goes (one that is not
  // released does not wait, and needs no notification).
  std::lock_guard<std::mutex> lock(queue->mutex);
  if (--queue->senders == 0 && queue->released) queue->ready.notify_all();
}

void dispatchSync(DispatchQueue* queue, Task task) {
  std::mutex doneMutex;
  std::condition_variable doneSignal;
  bool done = false;
  dispatchAsync(queue, [&] {
    task();
    std::lock_guard<std::mutex> lock(doneMutex);
    done = true;
    doneSignal.notify_one();
  });
  std::unique_lock<std::mutex> lock(doneMutex);
  doneSignal.wait(lock, [&] { return done; });
}

void dispatchMain() {
  MainLoop& loop = mainLoop();
  currentQueue = &loop.queue;
  std::vector<pollfd> fds;
  std::vector<DispatchSource*> polled;
  std::vector<DispatchSource*> timers;
  for (;;) {
    fds.assign(1, pollfd{loop.wakeFd, POLLIN, 0});
    polled.clear();
    timers.clear();
    {
      std::lock_guard<std::mutex> lock(loop.sourcesMutex);
      for (DispatchSource* source : loop.sources) {
        if (!source->resumed || !source->handler) continue;
        if (source->kind == DispatchSource::Kind::timer) {
          if (source->scheduled) timers.push_back(source);
        } else {
          fds.push_back(pollfd{source->fd, POLLIN, 0});
          polled.push_back(source);
        }
      }
    }
    timespec timeout{};
    timespec* timeoutPointer = nullptr;
    if (!timers.empty()) {
      Clock::time_point earliest = timers.front()->next;
      for (DispatchSource* timer : timers) earliest = std::min(earliest, timer->next);
      auto wait = std::max(Clock::duration::zero(), earliest - Clock::now());
      auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
      timeout.tv_sec = nanoseconds / 1000000000;
      timeout.tv_nsec = nanoseconds % 1000000000;
      timeoutPointer = &timeout;
    }
    int ready = ppoll(fds.data(), fds.size(), timeoutPointer, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::perror("ppoll");
      std::abort();
    }
    if (fds[0].revents != 0) runMainQueueTasks();
    for (size_t i = 0; i < polled.size(); ++i) {
      if (fds[i + 1].revents == 0) continue;
      DispatchSource* source = polled[i];
      if (source->kind == DispatchSource::Kind::signal) {
        // Several arrivals since the last wake-up make one event.
        signalfd_siginfo info;
        bool arrived = false;
        while (read(source->fd, &info, sizeof info) == ssize_t(sizeof info)) arrived = true;
        if (!arrived) continue;
      }
      source->handler();
    }
    Clock::time_point now = Clock::now();
    for (DispatchSource* timer : timers) {
      if (now < timer->next) continue;
      while (timer->next <= now) timer->next += timer->interval;
      timer->handler();
    }
  }
}

void signalIgnoreForSource(int signalNumber) {
  // A blocked signal stays pending until the signalfd of its source reads it,
  // and its default action never runs: threads of this layer block every
  // signal, and this blocks it on the main thread. Setting SIG_IGN instead
  // would throw away every arrival before the source exists, and with it the
  // request to stop.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signalNumber);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

DispatchSource* dispatchSourceCreateSignal(int signalNumber, DispatchQueue* queue, std::string* error) {
  if (queue != dispatchMainQueue()) misuse("sources deliver on the main queue only");
  if (!mainLoopCanWake(error)) return nullptr;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signalNumber);
  // Arrivals from before this call are pending, and the descriptor reads them.
  int fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) {
    setError(error, "signalfd", errno);
    return nullptr;
  }
  return addSource(DispatchSource::Kind::signal, fd);
}

DispatchSource* dispatchSourceCreateRead(int fd, DispatchQueue* queue, std::string* error) {
  if (queue != dispatchMainQueue()) misuse("sources deliver on the main queue only");
  if (!mainLoopCanWake(error)) return nullptr;
  return addSource(DispatchSource::Kind::read, fd);
}

DispatchSource* dispatchSourceCreateTimer(DispatchQueue* queue, std::string* error) {
  if (queue != dispatchMainQueue()) misuse("sources deliver on the main queue only");
  if (!mainLoopCanWake(error)) return nullptr;
  return addSource(DispatchSource::Kind::timer, -1);
}

void dispatchSourceSetTimerStartingNow(DispatchSource* source, uint64_t intervalNanoseconds,
                                       uint64_t /*leewayNanoseconds: timers here fire without any*/) {
  std::lock_guard<std::mutex> lock(mainLoop().sourcesMutex);
  source->interval = std::chrono::nanoseconds(intervalNanoseconds);
  if (source->interval <= Clock::duration::zero()) source->interval = std::chrono::nanoseconds(1);
  source->next = Clock::now();
  source->scheduled = true;
}

void dispatchSourceSetEventHandler(DispatchSource* source, Task handler) {
  std::lock_guard<std::mutex> lock(mainLoop().sourcesMutex);
  source->handler = std::move(handler);
}

void dispatchResume(DispatchSource* source) {
  {
    std::lock_guard<std::mutex> lock(mainLoop().sourcesMutex);
    source->resumed = true;
  }
  wakeMainLoop();
}

}  // namespace orlent::platform

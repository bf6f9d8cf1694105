// Threads of the Linux platform layer.
#pragma once

#include <signal.h>

#include <functional>
#include <thread>

namespace orlent::platform {

// Starts `body` on a new thread that blocks every signal but those a thread
// causes itself (SIGPIPE and the faults), so that signals sent to the process
// reach the main thread only, where the default actions and the signal
// sources expect them.
std::thread startThreadWithSignalsBlocked(std::function<void()> body);

// For threads that a library starts: while an instance lives, threads started
// from the calling thread block the same signals as above.
class SignalsBlockedForNewThreads {
 public:
  SignalsBlockedForNewThreads();
  ~SignalsBlockedForNewThreads();
  SignalsBlockedForNewThreads(const SignalsBlockedForNewThreads&) = delete;
  SignalsBlockedForNewThreads& operator=(const SignalsBlockedForNewThreads&) = delete;

 private:
  sigset_t previous;
};

}  // namespace orlent::platform

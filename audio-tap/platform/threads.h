// Threads of the Linux platform layer.
#pragma once

#include <functional>
#include <thread>

namespace orlent::platform {

// Starts `body` on a new thread that has every signal blocked, so that
// process-directed signals reach the main thread only (where the default
// actions and the signal sources of dispatch.h expect them).
std::thread startThreadWithSignalsBlocked(std::function<void()> body);

}  // namespace orlent::platform

#include "stop_triggers.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace orlent {

bool installStopTriggers(std::function<void()> stop, bool watchInput, std::string* error) {
  using namespace platform;
  for (int signalNumber : {SIGTERM, SIGINT}) {
    signalIgnoreForSource(signalNumber);
    DispatchSource* source = dispatchSourceCreateSignal(signalNumber, dispatchMainQueue(), error);
    if (source == nullptr) return false;
    dispatchSourceSetEventHandler(source, stop);
    dispatchResume(source);
  }
  if (!watchInput) return true;
  DispatchSource* input = dispatchSourceCreateRead(0, dispatchMainQueue(), error);
  if (input == nullptr) return false;
  dispatchSourceSetEventHandler(input, [stop] {
    char byte;
    ssize_t got = read(0, &byte, 1);
    // An interrupted or would-block read has not failed: the source fires
    // again when there is something to read.
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got <= 0) stop();
  });
  dispatchResume(input);
  return true;
}

}  // namespace orlent

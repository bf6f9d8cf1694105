#include "stop_triggers.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace orlent {

void installStopTriggers(std::function<void()> stop) {
  using namespace platform;
  for (int signalNumber : {SIGTERM, SIGINT}) {
    signal(signalNumber, SIG_IGN);
    DispatchSource* source = dispatchSourceCreateSignal(signalNumber, dispatchMainQueue());
    dispatchSourceSetEventHandler(source, stop);
    dispatchResume(source);
  }
  DispatchSource* input = dispatchSourceCreateRead(0, dispatchMainQueue());
  dispatchSourceSetEventHandler(input, [stop] {
    char byte;
    ssize_t got = read(0, &byte, 1);
    // An interrupted or would-block read has not failed: the source fires
    // again when there is something to read.
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got <= 0) stop();
  });
  dispatchResume(input);
}

}  // namespace orlent

#include "recording.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "output.h"
#include "stop_triggers.h"

namespace orlent {

using namespace platform;

namespace {

// What stop tears down and drains; lives until the process ends.
struct Recording {
  SystemCapture* capture;
  Output* output;
};

[[noreturn]] void failWriting(int error) {
  fail(std::string(kRecordCannotWrite) + " (" + std::strerror(error) + ")", kExitOutputFailed);
}

// A failed write outranks the other ends: the parent must not take a
// recording with a hole for a whole one.
[[noreturn]] void stop(const Recording& recording) {
  systemCaptureEnd(recording.capture);
  recording.output->drain();
  if (int error = recording.output->writeError()) failWriting(error);
  std::exit(kExitDone);
}

[[noreturn]] void stopWithoutServer(const Recording& recording, const std::string& why) {
  systemCaptureEnd(recording.capture);
  recording.output->drain();
  if (int error = recording.output->writeError()) failWriting(error);
  fail(std::string(kRecordNeedsSoundServer) + " (" + why + ")", kExitUnsupported);
}

}  // namespace

void record(const std::vector<Pid>& excluding, const StandardDescriptors& started) {
  if (!started.output) failWriting(EBADF);
  // A write to a pipe whose reader has gone fails with EPIPE, which is
  // reported, instead of ending the process without a word.
  signal(SIGPIPE, SIG_IGN);
  double rate = 0;
  CaptureError error = CaptureError::notCreated;
  SystemCapture* capture = systemCaptureCreate(excluding, Pid(getpid()), usableInputRate, &rate, &error);
  if (capture == nullptr) {
    switch (error) {
      case CaptureError::refused:
        fail("denied: macOS would not let Orlent record system audio "
             "(System Settings > Privacy & Security > Screen & System Audio Recording)",
             kExitRefused);
      case CaptureError::noFormat:
        fail("The system audio tap has no format", kExitFailed);
      case CaptureError::notCreated:
        fail("Could not create the system audio device", kExitFailed);
    }
  }

  // A block that cannot be written ends the recording at once, from the
  // main queue (where every end of the process is made).
  auto* output = new Output(rate, stdout, [capture](int error) {
    dispatchAsync(dispatchMainQueue(), [capture, error] {
      systemCaptureEnd(capture);
      failWriting(error);
    });
  });
  // A sound server's capture hands its blocks over from a thread of its
  // own, never from inside a device's cycle: they go straight to the output
  // queue, one hand-over fewer. Core Audio's I/O handler runs on the I/O
  // queue and hands each block on, so that it never waits for the pipe.
  bool running = false;
  if (!output->ok()) {
  } else if (runningSystem().kind == SystemKind::soundServer) {
    running = systemCaptureStart(capture, output->outputQueue(),
                                 [output](std::vector<float> block) { output->writeOnQueue(block); });
  } else if (DispatchQueue* ioQueue = dispatchQueueCreateSerial("orlent.audio-tap.io")) {
    running = systemCaptureStart(capture, ioQueue, [output](std::vector<float> block) { output->write(std::move(block)); });
  }
  if (!running) {
    systemCaptureEnd(capture);
    fail("Could not start the system audio device", kExitFailed);
  }

  const Recording recording{capture, output};
  std::string why;
  // Without a standard input at start there is no life line: descriptor 0
  // is the null device's, and only a signal ends the recording.
  if (!installStopTriggers([recording] { stop(recording); }, started.input, &why)) {
    systemCaptureEnd(capture);
    fail("Could not watch for the end of recording (" + why + ")", kExitFailed);
  }
  // Without its server the capture has ended for good (a macOS tap has none).
  soundServerWhenLost(dispatchMainQueue(), [recording](const std::string& why) { stopWithoutServer(recording, why); });
  dispatchMain();
}

}  // namespace orlent

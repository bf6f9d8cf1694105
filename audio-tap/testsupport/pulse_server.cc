/*
 * Starts a sound server through a shell script, reads its PID from the script's output and, on
 * destruction, signals that PID and polls until the process has ended. A failed start leaves the
 * PID at -1, so the destructor does nothing.
 */
#include "testsupport/pulse_server.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace orlent::testing {

namespace {

bool gone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  // Ended but not yet reaped by whoever adopted it.
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The last parenthesis is searched because the process name may contain one: "7 (a) b) Z 1"
  // still yields state Z.
  size_t close = stat.rfind(')');
  return close != std::string::npos && stat.compare(close, 4, ") Z ") == 0;
}

}  // namespace

PulseServer::PulseServer() {
  ProgramOptions options;
  options.arguments = {AUDIO_TAP_PRIVATE_PULSEAUDIO, scratch_.file("server")};
  ProgramResult started = runProgram("/bin/sh", options);
  char* end = nullptr;
  long pid = std::strtol(started.out.c_str(), &end, 10);
  // "4242\n" gives PID 4242; empty output or "4242 ready" counts as a failure.
  if (started.ending == exitedWith(0) && pid > 0 && *end == '\n') {
    pid_ = pid_t(pid);
  } else {
    failure_ = describe(started.ending) + ": " + started.out + started.err;
  }
}

PulseServer::~PulseServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // At most 1000 waits of 10 ms, about 10 seconds, before SIGKILL.
  for (int waited = 0; waited < 1000 && !gone(pid_); ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!gone(pid_)) kill(pid_, SIGKILL);
}

std::vector<std::pair<std::string, std::string>> PulseServer::environment() const {
  const std::string dir = scratch_.file("server");
  return {{"XDG_RUNTIME_DIR", dir}, {"HOME", dir}, {"PULSE_SERVER", "unix:" + dir + "/pulse/native"}};
}

std::vector<std::pair<std::string, std::string>> environmentWithoutServer(const ScratchDirectory& scratch) {
  return {{"XDG_RUNTIME_DIR", scratch.path()},
          {"HOME", scratch.path()},
          {"PULSE_SERVER", "unix:" + scratch.file("no-server")}};
}

}  // namespace orlent::testing

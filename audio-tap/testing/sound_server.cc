/*
 * Starts a sound server through a shell script and holds its processes by descriptor until they
 * are stopped. Starting turns the PIDs the script prints into descriptors; stopping signals them,
 * waits, closes them and empties the list, which is also what ok() looks at. Starting appends to
 * that list, so a restart has to follow a stop.
 */
#include "testing/sound_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace orlent::testing {

namespace {

// Debian 12's <sys/pidfd.h> lacks C linkage for C++: the system calls directly.
int pidfd_open(pid_t pid) { return int(syscall(SYS_pidfd_open, pid, 0)); }
// Signalling a process that has already ended fails, and that result is ignored.
void pidfd_send_signal(int process, int signal) { syscall(SYS_pidfd_send_signal, process, signal, nullptr, 0); }

// Whether the process has ended (a pidfd becomes readable then).
bool gone(int process) {
  pollfd ended{process, POLLIN, 0};
  // The timeout of 0 makes this a check that does not wait. An error from poll also counts as
  // gone.
  return poll(&ended, 1, 0) != 0;
}

}  // namespace

SoundServer::SoundServer(const std::string& kind) : kind_(kind) { start(); }

bool SoundServer::start() {
  failure_.clear();
  ProgramOptions options;
  options.arguments = {AUDIO_TAP_PRIVATE_SOUND_SERVER, kind_, scratch_.file("server")};
  ProgramResult started = runProgram("/bin/sh", options);
  std::istringstream words(started.out);
  long pid;
  // Reading ends at the first word that is not a number. A PID whose process no longer exists
  // yields no descriptor and is skipped.
  while (words >> pid) {
    int process = pidfd_open(pid_t(pid));
    if (process >= 0) processes_.push_back(process);
  }
  if (!(started.ending == exitedWith(0)) || processes_.empty()) {
    // A failed start may leave some processes running. Stopping them also empties the list, so
    // ok() is false.
    stop(SIGKILL);
    failure_ = describe(started.ending) + ": " + started.out + started.err;
  }
  return ok();
}

SoundServer::~SoundServer() { stop(SIGTERM); }

void SoundServer::stop(int signal) {
  // Every process is signalled before the first wait, so they shut down side by side.
  for (int process : processes_) pidfd_send_signal(process, signal);
  for (int process : processes_) {
    // The limit runs for each process in turn: 1000 waits of 10 ms are 10 s.
    for (int waited = 0; waited < 1000 && !gone(process); ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!gone(process)) pidfd_send_signal(process, SIGKILL);
    close(process);
  }
  processes_.clear();
}

std::vector<std::pair<std::string, std::string>> SoundServer::environment() const {
  const std::string dir = scratch_.file("server");
  std::string address = readFile(dir + "/address");
  // A newline left at the end would become part of the server address.
  if (!address.empty() && address.back() == '\n') address.pop_back();
  return {{"XDG_RUNTIME_DIR", dir}, {"HOME", dir}, {"XDG_CONFIG_HOME", dir + "/config"}, {"PULSE_SERVER", address}};
}

std::vector<std::pair<std::string, std::string>> environmentWithoutServer(const ScratchDirectory& scratch) {
  return {{"XDG_RUNTIME_DIR", scratch.path()},
          {"HOME", scratch.path()},
          {"PULSE_SERVER", "unix:" + scratch.file("no-server")}};
}

}  // namespace orlent::testing

#include "testing/sound_server.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace orlent::testing {

namespace {

bool gone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  // Ended but not yet reaped by whoever adopted it.
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && stat.compare(close, 4, ") Z ") == 0;
}

}  // namespace

SoundServer::SoundServer(const std::string& kind) {
  ProgramOptions options;
  options.arguments = {AUDIO_TAP_PRIVATE_SOUND_SERVER, kind, scratch_.file("server")};
  ProgramResult started = runProgram("/bin/sh", options);
  std::istringstream words(started.out);
  long pid;
  while (words >> pid) pids_.push_back(pid_t(pid));
  if (!(started.ending == exitedWith(0)) || pids_.empty()) {
    pids_.clear();
    failure_ = describe(started.ending) + ": " + started.out + started.err;
  }
}

SoundServer::~SoundServer() { stop(SIGTERM); }

void SoundServer::stop(int signal) {
  for (pid_t pid : pids_) kill(pid, signal);
  for (pid_t pid : pids_) {
    for (int waited = 0; waited < 1000 && !gone(pid); ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!gone(pid)) kill(pid, SIGKILL);
  }
  pids_.clear();
}

std::vector<std::pair<std::string, std::string>> SoundServer::environment() const {
  const std::string dir = scratch_.file("server");
  std::string address = readFile(dir + "/address");
  if (!address.empty() && address.back() == '\n') address.pop_back();
  return {{"XDG_RUNTIME_DIR", dir}, {"HOME", dir}, {"XDG_CONFIG_HOME", dir + "/config"}, {"PULSE_SERVER", address}};
}

std::vector<std::pair<std::string, std::string>> environmentWithoutServer(const ScratchDirectory& scratch) {
  return {{"XDG_RUNTIME_DIR", scratch.path()},
          {"HOME", scratch.path()},
          {"PULSE_SERVER", "unix:" + scratch.file("no-server")}};
}

}  // namespace orlent::testing

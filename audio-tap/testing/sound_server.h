// A private sound server for a test (PulseAudio, or PipeWire with
// pipewire-pulse), started by private-sound-server.sh in a scratch directory
// of its own and stopped by its processes' PIDs.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/child_process.h"

namespace orlent::testing {

class SoundServer {
 public:
  // Starts the server of `kind` ("pulseaudio", "pipewire" or
  // "pulseaudio-locked", which refuses clients; see
  // private-sound-server.sh) and waits until
  // it answers. ok() tells whether it did (and has not been stopped since).
  explicit SoundServer(const std::string& kind);
  // Starts the server again in the same directory, with the same address,
  // after stop(): the server restarted. Whether it answers.
  bool start();
  // Stops the server's processes by their PIDs and waits until they are gone.
  ~SoundServer();
  // Sends `signal` to every process of the server, waits until they are gone
  // (SIGKILL after 10 s), and forgets them: the server's death in mid-use.
  void stop(int signal);
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool ok() const { return !processes_.empty(); }
  // Why the server did not start: the script's messages and the server's log.
  const std::string& failure() const { return failure_; }
  // What a client of this server needs in its environment.
  std::vector<std::pair<std::string, std::string>> environment() const;
  // A file name in the scratch directory.
  std::string file(const std::string& name) const { return scratch_.file(name); }

 private:
  ScratchDirectory scratch_;
  std::string kind_;
  // The server's processes by descriptors (pidfd), not by PIDs: PIDs come
  // round again, within minutes on a busy machine with a small PID range.
  std::vector<int> processes_;
  std::string failure_;
};

// The environment of a client that finds no server: the socket it names does
// not exist.
std::vector<std::pair<std::string, std::string>> environmentWithoutServer(const ScratchDirectory& scratch);

}  // namespace orlent::testing

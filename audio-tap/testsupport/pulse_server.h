// A private PulseAudio server for a test, started by private-pulseaudio.sh
// in a scratch directory of its own and stopped by its PID.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "testsupport/child_process.h"

namespace orlent::testing {

class PulseServer {
 public:
  // Starts the server and waits until it answers. ok() tells whether it did.
  PulseServer();
  // Stops the server by its PID and waits until it is gone.
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool ok() const { return pid_ > 0; }
  // Why the server did not start: the script's messages and the server's log.
  const std::string& failure() const { return failure_; }
  // What a client of this server needs in its environment.
  std::vector<std::pair<std::string, std::string>> environment() const;
  // A file name in the scratch directory.
  std::string file(const std::string& name) const { return scratch_.file(name); }

 private:
  ScratchDirectory scratch_;
  pid_t pid_ = -1;
  std::string failure_;
};

// The environment of a client that finds no server: the socket it names does
// not exist.
std::vector<std::pair<std::string, std::string>> environmentWithoutServer(const ScratchDirectory& scratch);

}  // namespace orlent::testing

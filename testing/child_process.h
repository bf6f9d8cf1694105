// Running a program of ours as its parent would, for the end-to-end tests of
// both programs: arguments, environment, standard input (the null device, a
// pipe or a file), working directory; standard output read at the test's own
// pace, standard error collected, signals, exit status.
//
// The child starts with default signal actions and nothing blocked, whatever
// the test process does with its own signals. Not thread-safe: one thread
// drives a ChildProcess.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace orlent::testing {

// How a process ended.
struct Ending {
  bool timedOut = false;
  bool exited = false;
  int status = -1;  // when exited
  int signal = 0;   // when ended by a signal
};
std::string describe(const Ending& ending);
Ending exitedWith(int status);
Ending killedBy(int signal);
bool operator==(const Ending& a, const Ending& b);
// How gtest shows an Ending.
void PrintTo(const Ending& ending, std::ostream* out);

struct ProgramOptions {
  std::vector<std::string> arguments;  // after the program path
  // Set in the child's environment, replacing what the test process has.
  std::vector<std::pair<std::string, std::string>> environment;
  // Removed from the child's environment (wins over `environment`).
  std::vector<std::string> unsetEnvironment;
  bool inputPipe = false;  // else standard input is `inputFile`, else /dev/null
  std::string inputFile;   // opened in the child; status 127 when it cannot be
  std::string workingDirectory;  // when not empty; status 127 when it cannot be entered
};

constexpr std::chrono::seconds kGenerousTimeout{120};

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const ProgramOptions& options);
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void writeInput(std::string_view bytes);
  void closeInput();
  // Writes `bytes` to standard input and closes it, reading standard output
  // meanwhile (so that neither side can block the other); returns the whole
  // output, up to its end. A child that stops reading its input early is
  // not an error: the rest is dropped.
  std::string exchange(std::string_view bytes, std::chrono::milliseconds timeout = kGenerousTimeout);
  void closeOutput();  // stop reading standard output at all
  void sendSignal(int signalNumber);

  // Up to `max` bytes of standard output, waiting up to the timeout for some;
  // "" at end of file.
  std::string readOutput(size_t max, std::chrono::milliseconds timeout = kGenerousTimeout);
  // Everything up to end of file.
  std::string readAllOutput(std::chrono::milliseconds timeout = kGenerousTimeout);
  // Whether the child has not ended yet.
  bool running();
  // Waits for the end of the child; kills it after the timeout.
  Ending wait(std::chrono::milliseconds timeout = kGenerousTimeout);
  // Standard error, complete once wait() has returned.
  std::string errors();

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::thread errorReader_;
  std::mutex errorMutex_;
  std::string errorText_;
  bool ended_ = false;
  Ending ending_;
};

struct ProgramResult {
  std::string out;
  std::string err;
  Ending ending;
};

// Runs to the end with everything collected; `input`, when given, is fed
// through a pipe. After the timeout the child is killed and the ending says
// so.
ProgramResult runProgram(const std::string& program, ProgramOptions options, const std::string* input = nullptr,
                         std::chrono::milliseconds timeout = kGenerousTimeout);

// A directory of its own under the test temporary directory, removed after.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

// Waits until `done` returns true, checking every few milliseconds; false
// after the timeout.
template <typename Condition>
bool waitUntil(Condition done, std::chrono::milliseconds timeout = kGenerousTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string readFile(const std::string& path);

}  // namespace orlent::testing

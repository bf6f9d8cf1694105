/*
 * Starts a program with fork and execve, with its output and error streams on pipes, and records
 * how it ended. A thread drains standard error into errorText_ under errorMutex_, while standard
 * output waits in its pipe until the caller reads it. running() reaps the child and sets ended_
 * and ending_, on which wait(), sendSignal() and the destructor depend. runProgram() chains the
 * steps in the order they need: feed and read, wait, then fetch the errors.
 */
#include "testing/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace orlent::testing {

// A child killed after a timeout also carries a signal number, so timedOut is tested first.
std::string describe(const Ending& ending) {
  if (ending.timedOut) return "timed out";
  if (ending.exited) return "exit status " + std::to_string(ending.status);
  return "signal " + std::to_string(ending.signal);
}

void PrintTo(const Ending& ending, std::ostream* out) { *out << describe(ending); }

Ending exitedWith(int status) {
  Ending ending;
  ending.exited = true;
  ending.status = status;
  return ending;
}

Ending killedBy(int signal) {
  Ending ending;
  ending.signal = signal;
  return ending;
}

// All four fields count, so a child killed by the timeout does not equal killedBy(SIGKILL).
bool operator==(const Ending& a, const Ending& b) {
  return a.timedOut == b.timedOut && a.exited == b.exited && a.status == b.status && a.signal == b.signal;
}

ChildProcess::ChildProcess(const std::string& program, const ProgramOptions& options) {
  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls are allowed.
  std::vector<std::string> argumentStore{program};
  argumentStore.insert(argumentStore.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  // The pointers lead into argumentStore, which must not grow from here on: that could move its
  // strings.
  for (std::string& a : argumentStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto unset = [&](const std::string& name) {
    for (const std::string& removed : options.unsetEnvironment)
      if (removed == name) return true;
    return false;
  };
  std::vector<std::string> environmentStore;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = unset(name);
    // With A=0 inherited and A=1 in options.environment, the old entry is dropped here and A=1 is
    // added below. If A is also in unsetEnvironment, neither remains.
    for (const auto& [key, value] : options.environment) replaced = replaced || key == name;
    if (!replaced) environmentStore.push_back(entry);
  }
  for (const auto& [key, value] : options.environment)
    if (!unset(key)) environmentStore.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : environmentStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  const char* inputFile = options.inputFile.empty() ? nullptr : options.inputFile.c_str();
  const char* workingDirectory = options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();

  int in[2] = {-1, -1}, out[2], err[2];
  if (options.inputPipe) {
    if (pipe2(in, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
    // A child that ends without reading all of its input must not end the
    // test with it.
    signal(SIGPIPE, SIG_IGN);
  }
  // Close-on-exec leaves the program only the copies made by dup2, which do not inherit the flag.
  // A child still holding the write end of its own input would never see end of file.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
  int devNull = options.inputPipe || inputFile ? -1 : open("/dev/null", O_RDONLY | O_CLOEXEC);

  pid_ = fork();
  if (pid_ == 0) {
    if (options.inputPipe) {
      dup2(in[0], 0);
    } else if (inputFile) {
      // Opened before chdir, so a relative path counts from the test's directory. A relative
      // program path is resolved after it, from workingDirectory.
      const int fd = open(inputFile, O_RDONLY | O_CLOEXEC);
      if (fd < 0) _exit(127);
      dup2(fd, 0);
    } else {
      dup2(devNull, 0);
    }
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (workingDirectory && chdir(workingDirectory) != 0) _exit(127);
    // The child starts as a parent would start it: default signal actions,
    // nothing blocked.
    for (int s : {SIGPIPE, SIGTERM, SIGINT}) signal(s, SIG_DFL);
    // The signal mask and ignored signals survive execve, so both must be reset here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
  }
  if (options.inputPipe) {
    close(in[0]);
    input_ = in[1];
  } else if (devNull >= 0) {
    close(devNull);
  }
  // While the parent held these write ends, its reads would never reach end of file.
  close(out[1]);
  close(err[1]);
  output_ = out[0];
  // Reading all along keeps a child with much to say on standard error from blocking on a full
  // pipe. The thread owns the descriptor and closes it.
  errorReader_ = std::thread([this, fd = err[0]] {
    char chunk[4096];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) != 0) {
      if (got < 0) {
        if (errno == EINTR) continue;
        break;
      }
      std::lock_guard<std::mutex> lock(errorMutex_);
      errorText_.append(chunk, size_t(got));
    }
    close(fd);
  });
}

ChildProcess::~ChildProcess() {
  if (!ended_) {
    kill(pid_, SIGKILL);
    wait(std::chrono::seconds(60));
  }
  // Still joinable if the child was reaped through running() alone; destroying a joinable
  // std::thread would terminate the test.
  if (errorReader_.joinable()) errorReader_.join();
  if (input_ >= 0) close(input_);
  if (output_ >= 0) close(output_);
}

void ChildProcess::writeInput(std::string_view bytes) {
  ASSERT_GE(input_, 0);
  ASSERT_EQ(ssize_t(bytes.size()), write(input_, bytes.data(), bytes.size()));
}

void ChildProcess::closeInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

std::string ChildProcess::exchange(std::string_view bytes, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string all;
  size_t written = 0;
  // Non-blocking, so that a write takes only what fits and the loop gets back to reading output.
  // With no bytes to send, closing at once gives the child its end of file.
  if (input_ >= 0 && (bytes.empty() || fcntl(input_, F_SETFL, O_NONBLOCK) != 0)) closeInput();
  bool outputOpen = output_ >= 0;
  while (outputOpen || input_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Must come before poll, which takes a negative timeout as no limit.
    if (left.count() <= 0) {
      ADD_FAILURE() << "standard output not closed within " << timeout.count() << " ms";
      break;
    }
    // poll skips negative descriptors and sets their revents to 0, so a closed side drops out.
    pollfd fds[2] = {{outputOpen ? output_ : -1, POLLIN, 0}, {input_, POLLOUT, 0}};
    if (poll(fds, 2, int(left.count())) < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "poll: " << std::strerror(errno);
      break;
    }
    if (fds[1].revents != 0) {
      const ssize_t n = write(input_, bytes.data() + written, bytes.size() - written);
      if (n > 0) written += size_t(n);
      // If 65536 of 100000 bytes fit, written is 65536 and the next write sends from there. When
      // the child has closed its input, write fails with EPIPE and the rest is dropped.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == bytes.size()) closeInput();
    }
    if (fds[0].revents != 0) {
      char chunk[1 << 16];
      const ssize_t got = read(output_, chunk, sizeof chunk);
      if (got > 0) {
        all.append(chunk, size_t(got));
      } else if (got == 0 || errno != EINTR) {
        outputOpen = false;
      }
    }
  }
  closeInput();
  return all;
}

void ChildProcess::closeOutput() {
  if (output_ >= 0) close(output_);
  output_ = -1;
}

void ChildProcess::sendSignal(int signalNumber) {
  // Once reaped, the PID may already be another process's.
  if (!ended_) kill(pid_, signalNumber);
}

// Makes one successful read at most, so the result may be shorter than max even when more output
// follows. A timeout also returns "", but records a test failure.
std::string ChildProcess::readOutput(size_t max, std::chrono::milliseconds timeout) {
  pollfd fd{output_, POLLIN, 0};
  int ready = poll(&fd, 1, int(timeout.count()));
  if (ready <= 0) {
    ADD_FAILURE() << "no output within " << timeout.count() << " ms";
    return "";
  }
  std::string bytes(max, '\0');
  ssize_t got;
  do {
    got = read(output_, bytes.data(), max);
  } while (got < 0 && errno == EINTR);
  bytes.resize(got > 0 ? size_t(got) : 0);
  return bytes;
}

std::string ChildProcess::readAllOutput(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string all;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ADD_FAILURE() << "standard output not closed within " << timeout.count() << " ms";
      return all;
    }
    // Each chunk gets only the time left, so the timeout covers the whole output.
    std::string chunk = readOutput(1 << 16, left);
    if (chunk.empty()) return all;
    all += chunk;
  }
}

bool ChildProcess::running() {
  if (ended_) return false;
  int status;
  // WNOHANG makes this return 0 at once while the child runs. The status can be collected only
  // once, hence it is kept in ending_.
  pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done != pid_) return true;
  ended_ = true;
  ending_ = WIFEXITED(status) ? exitedWith(WEXITSTATUS(status)) : killedBy(WTERMSIG(status));
  return false;
}

Ending ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (!waitUntil([&] { return !running(); }, timeout)) {
    kill(pid_, SIGKILL);
    waitUntil([&] { return !running(); }, std::chrono::seconds(60));
    // Set after the reaping, because running() replaces ending_ as a whole.
    ending_.timedOut = true;
  }
  // The reader ends at end of file, so after the join errorText_ is complete.
  if (errorReader_.joinable()) errorReader_.join();
  return ending_;
}

std::string ChildProcess::errors() {
  std::lock_guard<std::mutex> lock(errorMutex_);
  return errorText_;
}

ProgramResult runProgram(const std::string& program, ProgramOptions options, const std::string* input,
                         std::chrono::milliseconds timeout) {
  // Overrides the caller's inputPipe; with no input, options.inputFile still applies.
  options.inputPipe = input != nullptr;
  ChildProcess child(program, options);
  ProgramResult result;
  result.out = input != nullptr ? child.exchange(*input, timeout) : child.readAllOutput(timeout);
  result.ending = child.wait(timeout);
  result.err = child.errors();
  return result;
}

ScratchDirectory::ScratchDirectory() {
  std::string pattern = ::testing::TempDir() + "orlent_XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the real name.
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  // The overload taking an error code reports failure without throwing, as a destructor needs.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(file(name), std::ios::binary);
  out << bytes;
  if (!out) ADD_FAILURE() << "cannot write " << file(name);
}

// A file that cannot be opened gives "", the same as an empty one.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace orlent::testing

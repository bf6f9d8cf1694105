/*
 * Runs a program as a child process and returns its two outputs and its exit status; a small
 * helper reads a file whole. The child wires its standard streams to pipes or an input file,
 * applies the environment and directory, and replaces itself with the program. The parent serves
 * the pipes in one poll loop until both outputs have ended and the input is closed, and then
 * collects the status.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

void must(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

program_result run_program(const program_run& run) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the spare pipe ends out of the program, which would otherwise hold its own
  // input open and never see it end. The copies dup2 makes do not carry the flag.
  must(pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0, "pipe");
  // Writing to a program that has stopped reading then fails with an error and does not kill this
  // process.
  signal(SIGPIPE, SIG_IGN);

  const pid_t pid = fork();
  must(pid >= 0, "fork");
  if (pid == 0) {
    if (!run.stdin_path.empty()) {
      const int fd = open(run.stdin_path.c_str(), O_RDONLY);
      if (fd < 0) _exit(127);
      dup2(fd, 0);
    } else {
      dup2(in[0], 0);
    }
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Set first, then unset: a name in both lists ends up unset.
    for (const auto& [k, v] : run.env) setenv(k.c_str(), v.c_str(), 1);
    for (const auto& k : run.unset_env) unsetenv(k.c_str());
    // Happens before execv, so a relative program path is resolved from the new directory.
    if (!run.working_dir.empty() && chdir(run.working_dir.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    for (const auto& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and stream buffers copied from the parent.
    _exit(127);
  }

  // While the parent held the write ends of the outputs, reading them would never reach the end.
  close(in[0]);
  close(out[1]);
  close(err[1]);

  // Feed standard input and drain both outputs together, so that neither side
  // can block the other.
  program_result result;
  size_t written = 0;
  int in_fd = in[1];
  // Closing at once lets a program without piped input see its end immediately.
  if (!run.stdin_path.empty() || run.stdin_data.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int open_outputs = 2;
  while (open_outputs > 0 || in_fd >= 0) {
    // poll ignores entries whose descriptor is -1, so closed pipes can keep their place.
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) {
      must(errno == EINTR, "poll");
      continue;
    }
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        (i == 0 ? out[0] : err[0]) = -1;
        open_outputs--;
      }
    }
    if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(in_fd, run.stdin_data.data() + written, run.stdin_data.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A failed write ends the feeding, but the outputs are still read to their end.
      if (n < 0 || written == run.stdin_data.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }

  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) must(errno == EINTR, "waitpid");
  // A program killed by signal 9 gives 128 + 9 = 137, as in a shell.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

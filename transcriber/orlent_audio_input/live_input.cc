#include "live_input.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace {

const char* const kFunc = "read_audio_data";

}  // namespace

live_input::live_input(int fd, uint32_t raw_rate, bool stereo)
    : fd_(fd), stereo_(stereo), decoder_(raw_rate, stereo) {
  if (stereo_) {
    pending_channels_.resize(2);
    channels_.resize(2);
  }
}

live_input::~live_input() {
  if (reader_.joinable()) {
    const char stop = 0;
    while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    reader_.join();
  }
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
  std::free(store_);
}

bool live_input::start() {
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    fail(std::string("cannot read stdin while it arrives (") + std::strerror(errno) + ")");
    return false;
  }
  try {
    reader_ = std::thread(&live_input::read_loop, this);
  } catch (const std::system_error& e) {
    fail(std::string("cannot read stdin while it arrives (") + e.what() + ")");
    return false;
  }
  return true;
}

void live_input::fail(std::string message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failed_) error_ = std::move(message);
  failed_ = true;
  changed_.notify_all();
}

void live_input::read_loop() {
  std::vector<unsigned char> chunk(1 << 16);
  std::vector<float> mono;
  std::vector<std::vector<float>> channels(stereo_ ? 2 : 0);
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fail(std::string("failed to read audio data from stdin (") + std::strerror(errno) + ")");
      return;
    }
    if (fds[1].revents != 0) return;

    const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      fail(std::string("failed to read audio data from stdin (") + std::strerror(errno) + ")");
      return;
    }
    const decoded_samples out{mono, channels};
    const bool decoded = n > 0 ? decoder_.feed(chunk.data(), static_cast<size_t>(n), out) : decoder_.finish(out);
    if (!decoded) {
      fail(decoder_.error());
      return;
    }

    std::lock_guard<std::mutex> lock(mutex_);
    pending_.insert(pending_.end(), mono.begin(), mono.end());
    for (size_t c = 0; c < channels.size(); c++) {
      pending_channels_[c].insert(pending_channels_[c].end(), channels[c].begin(), channels[c].end());
      channels[c].clear();
    }
    begun_ = begun_ || !mono.empty();
    mono.clear();
    bytes_ = decoder_.bytes();
    ended_ = n == 0;
    if (ended_) warnings_ = decoder_.warnings();
    changed_.notify_all();
    if (ended_) return;
  }
}

bool live_input::wait_for_audio() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return begun_ || ended_ || failed_; });
  return !failed_;
}

bool live_input::take(size_t n_needed, bool* ended) {
  std::vector<float> mono;
  std::vector<std::vector<float>> channels(stereo_ ? 2 : 0);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return failed_ || ended_ || stored_ + pending_.size() >= n_needed; });
    if (failed_) return false;
    mono.swap(pending_);
    channels.swap(pending_channels_);
    pending_channels_.resize(channels.size());
    *ended = ended_;
  }

  if (stored_ + mono.size() > capacity_) {
    // Grown by half at least; realloc moves a block this size by remapping
    // its pages, without a copy beside it.
    const size_t capacity = std::max(stored_ + mono.size(), capacity_ + capacity_ / 2 + 4096);
    void* grown = std::realloc(store_, capacity * sizeof(float));
    if (grown == nullptr) {
      fail("out of memory for the samples of stdin");
      return false;
    }
    store_ = static_cast<float*>(grown);
    capacity_ = capacity;
  }
  // Nothing new may have come (the input ended, or enough was there
  // already): then there is no block to copy from.
  if (!mono.empty()) std::memcpy(store_ + stored_, mono.data(), mono.size() * sizeof(float));
  stored_ += mono.size();
  for (size_t c = 0; c < channels.size(); c++) {
    channels_[c].insert(channels_[c].end(), channels[c].begin(), channels[c].end());
  }
  return true;
}

bool live_input::take_all() {
  bool ended = false;
  return take(SIZE_MAX, &ended);
}

bool live_input::samples_callback(whisper_context*, whisper_state*, int64_t n_needed, const float** samples,
                                  int* n_samples, bool* ended, void* user_data) {
  live_input& self = *static_cast<live_input*>(user_data);
  // The library counts its samples in an int: one more than it takes is
  // enough to know the input is too long, so a need beyond that (a window
  // past 2^31 samples) waits for no more.
  constexpr int64_t kTooMany = int64_t{INT_MAX} + 1;
  if (!self.take(static_cast<size_t>(std::clamp<int64_t>(n_needed, 0, kTooMany)), ended)) return false;
  if (self.stored_ > static_cast<size_t>(INT_MAX)) {
    self.fail("stdin holds more samples than the recognition takes");
    return false;
  }
  *samples = self.store_;
  *n_samples = static_cast<int>(self.stored_);
  return true;
}

uint64_t live_input::bytes_read() {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

bool live_input::failed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

void live_input::report_failure() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::fprintf(stderr, "%s: %s\n", kFunc, error_.c_str());
}

void live_input::report_warnings() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& warning : warnings_) std::fprintf(stderr, "warning: %s\n", warning.c_str());
}

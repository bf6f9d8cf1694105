// Standard input taken while it arrives (--live), or whole (--raw-f32
// without --live), through a stream_decoder.
//
// A reader thread, started by start(), drains standard input as fast as it
// comes, so that a recorder writing into the pipe is never held up, decodes
// it into 16 kHz samples and keeps them until the recognition takes them.
// The recognition takes them in the library's samples callback, on its own
// thread; the samples it has taken stay in one block of memory that grows in
// place where it can (realloc), and the library re-reads its address after
// each call. Only the samples callback waits for the reader; nothing waits
// with a time limit, so input that stalls for minutes is simply waited for.
//
// Everything but the reader thread's own work happens on the thread that
// owns the live_input, which is also the one that runs the recognition.
// Failures (not WAV, raw samples ended in the middle of a sample, a read
// error) are kept and reported by report_failure(), warnings (a WAV stream's
// data cut short or ended in the middle of a frame) by report_warnings();
// the reader thread prints nothing.

#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stream_decoder.h"

struct whisper_context;
struct whisper_state;

class live_input {
 public:
  // Reads `fd` (standard input in the program); raw_rate and stereo as for
  // stream_decoder.
  live_input(int fd, uint32_t raw_rate, bool stereo);
  // Stops the reader where it is (it may be waiting for input) and joins it.
  ~live_input();
  live_input(const live_input&) = delete;
  live_input& operator=(const live_input&) = delete;

  // Starts the reader thread. False when it cannot be started (failed()).
  bool start();

  // Waits until the audio has begun (the first samples are decoded), the
  // input has ended or it has failed. False when it has failed.
  bool wait_for_audio();

  // Waits for the end of the input and takes all its samples. False when
  // the input failed.
  bool take_all();

  // The library's samples callback (whisper_samples_callback); user data:
  // the live_input. Returns false when the input failed or holds more
  // samples than the library takes (INT_MAX), which stops the recognition.
  static bool samples_callback(whisper_context* ctx, whisper_state* state, int64_t n_needed, const float** samples,
                               int* n_samples, bool* ended, void* user_data);

  // The samples taken so far, and with stereo the two channels.
  const float* samples() const { return store_; }
  size_t n_samples() const { return stored_; }
  const std::vector<std::vector<float>>& channels() const { return channels_; }

  // Bytes read from the input so far (the reader may still be reading).
  uint64_t bytes_read();

  bool failed();
  // Prints why the input failed, as the audio loader's own message.
  void report_failure();
  // Prints the stream decoder's warnings about the input, one "warning: "
  // line each, once the input has ended (after take_all(), or after the
  // recognition took the last samples).
  void report_warnings();

 private:
  void read_loop();
  bool take(size_t n_needed, bool* ended);
  void fail(std::string message);

  const int fd_;
  const bool stereo_;
  stream_decoder decoder_;  // the reader thread's
  std::thread reader_;
  int wake_[2] = {-1, -1};  // a pipe that tells the reader to stop

  // Shared with the reader, under mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<float> pending_;
  std::vector<std::vector<float>> pending_channels_;
  bool begun_ = false;
  bool ended_ = false;
  bool failed_ = false;
  std::string error_;
  std::vector<std::string> warnings_;
  uint64_t bytes_ = 0;

  // The taking thread's.
  float* store_ = nullptr;
  size_t stored_ = 0;
  size_t capacity_ = 0;
  std::vector<std::vector<float>> channels_;
};

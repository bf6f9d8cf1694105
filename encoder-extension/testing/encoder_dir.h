// Test support for the external encoder: encoder directories, the stand-in
// dispatch library's records, and standard-error capture for in-process
// calls. Single-threaded test use only.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Shape of the forged "small" model (tools/whisper_shape.cc).
constexpr size_t kSmallAudioCtx = 1500;
constexpr size_t kSmallAudioState = 64;
constexpr size_t kSmallMels = 80;
constexpr size_t kSmallMelCount = 2 * kSmallAudioCtx * kSmallMels;     // one window
constexpr size_t kSmallOutCount = kSmallAudioCtx * kSmallAudioState;  // encoder output

// A fresh directory under the test's temporary directory, removed with its
// contents when the object goes.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void write_bytes(const std::string& path, const std::string& bytes);
std::string read_bytes(const std::string& path);  // "" when unreadable
std::string halves_bytes(const std::vector<uint16_t>& values);
std::vector<uint16_t> bytes_halves(const std::string& bytes);

// Positional values the tests recognise: value i is the half 0x3c00 + i % 997
// (1.0 and up), never a NaN.
std::vector<uint16_t> test_positions(size_t count);

// An encoder directory: ports.txt with the three ports, model.mil with the
// program text, pos.f16 with test_positions(pos_count), plus the stand-in's
// log file and dump directory beside it.
struct encoder_dir {
  encoder_dir(size_t mel_count, size_t pos_count, size_t out_count,
              const std::string& program = "mix");

  std::string dir() const { return scratch_ / "enc"; }
  std::string log_path() const { return scratch_ / "calls.log"; }
  std::string dump_dir() const { return scratch_ / "dump"; }

  // Replaces one entry of the encoder directory.
  void put(const std::string& name, const std::string& bytes) const;
  // The stand-in's call records so far, one per line. Program ids are
  // renumbered 1, 2, ... in order of first appearance: the stand-in's own
  // numbering goes on across loads within one process.
  std::vector<std::string> calls() const;
  // What the stand-in received in the n-th set_input of program `id` (as
  // numbered by calls()).
  std::vector<uint16_t> dumped(int id, int n, const std::string& port) const;

  // The compile record the extension's arguments produce for this directory.
  std::string compile_record(int id) const;

  size_t mel_count, pos_count, out_count;
  std::string mel_port = "mel_in", pos_port = "pos_in", out_port = "enc_out";
  scratch_dir scratch_;
};

// Sets an environment variable for the life of the object (unsets it when
// `value` is null) and restores the previous state after.
class scoped_env {
 public:
  scoped_env(const char* name, const char* value);
  ~scoped_env();

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// Collects what is written to file descriptor 2 while the object lives.
class stderr_capture {
 public:
  stderr_capture();
  ~stderr_capture();
  std::string finish();  // restores fd 2 and returns the text

 private:
  int saved_ = -1;
  std::string path_;
  scratch_dir dir_;
};

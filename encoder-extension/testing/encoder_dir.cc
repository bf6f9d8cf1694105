#include "testing/encoder_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

scratch_dir::scratch_dir() {
  std::string templ = ::testing::TempDir() + "vorrel-XXXXXX";
  // mkdtemp replaces the X characters inside templ itself, so path_ can only be set afterwards.
  if (mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed for " << templ;
  path_ = templ;
}

scratch_dir::~scratch_dir() {
  // The overload taking an error code reports failure without throwing, which matters in a
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string halves_bytes(const std::vector<uint16_t>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * 2);
}

std::vector<uint16_t> bytes_halves(const std::string& bytes) {
  // An odd last byte is dropped: 5 bytes give 2 values.
  std::vector<uint16_t> values(bytes.size() / 2);
  std::copy(bytes.begin(), bytes.begin() + values.size() * 2, reinterpret_cast<char*>(values.data()));
  return values;
}

std::vector<uint16_t> test_positions(size_t count) {
  std::vector<uint16_t> values(count);
  // Values climb from 1.0 (0x3c00) to 0x3fe4, still below 2.0, and repeat after 997 entries, so
  // neighbours differ and a swapped order shows.
  for (size_t i = 0; i < count; ++i) values[i] = static_cast<uint16_t>(0x3c00 + i % 997);
  return values;
}

encoder_dir::encoder_dir(size_t mel, size_t pos, size_t out, const std::string& program)
    : mel_count(mel), pos_count(pos), out_count(out) {
  std::filesystem::create_directory(dir());
  std::filesystem::create_directory(dump_dir());
  std::ostringstream ports;
  ports << mel_port << " " << mel_count << "\n"
        << pos_port << " " << pos_count << "\n"
        << out_port << " " << out_count << "\n";
  put("ports.txt", ports.str());
  put("model.mil", program + "\n");
  put("pos.f16", halves_bytes(test_positions(pos_count)));
}

void encoder_dir::put(const std::string& name, const std::string& bytes) const {
  write_bytes(dir() + "/" + name, bytes);
}

namespace {

// The stand-in's ids ("P<n>") in order of first appearance in `log`.
std::vector<std::string> program_ids(const std::string& log) {
  std::vector<std::string> ids;
  for (size_t at = 0; (at = log.find(" P", at)) != std::string::npos;) {
    size_t end = at + 2;
    while (end < log.size() && std::isdigit(static_cast<unsigned char>(log[end]))) ++end;
    // The id is the P and its digits without the leading space. The test below wants at least one
    // digit and a separator or the end after it, so text such as " Path" is not taken for an id.
    const std::string id = log.substr(at + 1, end - at - 1);
    if (end > at + 2 && (end == log.size() || log[end] == ' ' || log[end] == '\n') &&
        std::find(ids.begin(), ids.end(), id) == ids.end()) {
      ids.push_back(id);
    }
    at = end;
  }
  return ids;
}

}  // namespace

std::vector<std::string> encoder_dir::calls() const {
  const std::string log = read_bytes(log_path());
  const std::vector<std::string> ids = program_ids(log);
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    // Only the second word is an id.
    const size_t first = line.find(' ');
    if (first != std::string::npos) {
      // In a two-word line such as "execute P3" there is no second space, and min turns npos into
      // the end of the line.
      const size_t second = std::min(line.find(' ', first + 1), line.size());
      const std::string word = line.substr(first + 1, second - first - 1);
      const auto it = std::find(ids.begin(), ids.end(), word);
      if (it != ids.end()) {
        // If this log's first program was P7, its lines now say P1.
        line.replace(first + 1, word.size(), "P" + std::to_string(it - ids.begin() + 1));
      }
    }
    lines.push_back(line);
  }
  return lines;
}

std::vector<uint16_t> encoder_dir::dumped(int id, int n, const std::string& port) const {
  const std::vector<std::string> ids = program_ids(read_bytes(log_path()));
  // id is the renumbered one, counted from 1, and is mapped back to the real id used in the dump's
  // file name.
  if (id < 1 || static_cast<size_t>(id) > ids.size()) return {};
  return bytes_halves(read_bytes(dump_dir() + "/" + ids[id - 1] + "-" + std::to_string(n) + "-" +
                                 port + ".f16"));
}

std::string encoder_dir::compile_record(int id) const {
  return "compile P" + std::to_string(id) + " program=" + dir() + "/model.mil cache=" + dir() +
         "/cache option=4 inputs=" + mel_port + ":" + std::to_string(mel_count * 2) + "," +
         pos_port + ":" + std::to_string(pos_count * 2) + " outputs=" + out_port + ":" +
         std::to_string(out_count * 2);
}

scoped_env::scoped_env(const char* name, const char* value) : name_(name) {
  if (const char* old = getenv(name)) {
    had_ = true;
    // The old value is copied before setenv, which may invalidate the pointer from getenv. had_
    // keeps a variable that was set but empty apart from one that was unset.
    old_ = old;
  }
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

scoped_env::~scoped_env() {
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

stderr_capture::stderr_capture() {
  path_ = dir_ / "stderr";
  // Text buffered so far must reach the old target before descriptor 2 is redirected.
  std::fflush(stderr);
  saved_ = dup(2);
  const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 2);
  close(fd);
}

stderr_capture::~stderr_capture() { finish(); }

std::string stderr_capture::finish() {
  // saved_ becomes -1 after the first call, so the destructor may call this again without
  // restoring twice.
  if (saved_ >= 0) {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  return read_bytes(path_);
}

// orlent-pipe-feeder: writes a file to standard output the way a recorder
// does, for the tests and benchmarks of live transcription.
//
//   orlent-pipe-feeder [--rate BYTES_PER_SECOND] [--max-piece BYTES] [--seed N] FILE
//
// The bytes go out in pieces of random size (1 to --max-piece, 65536 by
// default; seeded, so a run can be repeated) and, with --rate, no faster
// than that many bytes a second from the start: a 48 kHz float recorder
// writes 192000, twice real time is 384000. Without --rate, as fast as the
// reader takes them. Exits 0 when everything was written, 1 on a write or
// read failure (with a message), 2 on a bad command line.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

namespace {

bool ParseCount(const char* text, unsigned long long* out) {
  char* end = nullptr;
  errno = 0;
  *out = std::strtoull(text, &end, 10);
  return end != text && *end == '\0' && errno == 0;
}

int Usage(const char* problem) {
  std::fprintf(stderr,
               "orlent-pipe-feeder: %s\nusage: orlent-pipe-feeder [--rate BYTES_PER_SECOND] [--max-piece BYTES] "
               "[--seed N] FILE\n",
               problem);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long rate = 0, max_piece = 65536, seed = 1;
  const char* path = nullptr;
  for (int i = 1; i < argc; i++) {
    const std::string word = argv[i];
    unsigned long long* value = word == "--rate" ? &rate : word == "--max-piece" ? &max_piece
                                                       : word == "--seed"      ? &seed
                                                                               : nullptr;
    if (value != nullptr) {
      if (i + 1 >= argc || !ParseCount(argv[++i], value)) return Usage(("bad value for " + word).c_str());
    } else if (path == nullptr && !word.empty() && word[0] != '-') {
      path = argv[i];
    } else {
      return Usage(("unexpected argument " + word).c_str());
    }
  }
  if (path == nullptr) return Usage("no file");
  if (max_piece == 0) return Usage("--max-piece must be at least 1");

  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "orlent-pipe-feeder: cannot read %s\n", path);
    return 1;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  std::mt19937_64 random(seed);
  std::uniform_int_distribution<unsigned long long> piece(1, max_piece);
  const auto start = std::chrono::steady_clock::now();
  for (size_t at = 0; at < bytes.size();) {
    const size_t n = static_cast<size_t>(std::min<unsigned long long>(piece(random), bytes.size() - at));
    if (rate > 0) {
      // Not before the moment the bytes so far are due.
      std::this_thread::sleep_until(start + std::chrono::microseconds((at + n) * 1000000ULL / rate));
    }
    for (size_t done = 0; done < n;) {
      const ssize_t w = ::write(STDOUT_FILENO, bytes.data() + at + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        std::fprintf(stderr, "orlent-pipe-feeder: write failed (%s)\n", std::strerror(errno));
        return 1;
      }
      done += static_cast<size_t>(w);
    }
    at += n;
  }
  return 0;
}

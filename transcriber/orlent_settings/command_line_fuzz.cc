// libFuzzer harness: arbitrary bytes as a response file, expanded into words
// and read by the option parser, then the usage listing printed with the
// values the parser left. Any crash, leak or undefined behaviour is a
// finding. Output goes to standard error; run with -close_fd_mask=3.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exit_status.h"
#include "response_file.h"
#include "whisper_params.h"

namespace {

std::string response_path() {
  static const std::string path = "/tmp/orlent-command-line-fuzz-" + std::to_string(getpid()) + ".txt";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = response_path();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  std::string at = "@" + path;
  char program[] = "orlent-whisper";
  char* argv_in[] = {program, at.data(), nullptr};
  std::vector<std::string> words;
  if (!expand_response_file(2, argv_in, &words)) std::abort();  // the file is there

  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  whisper_params params;
  int status = -1;
  const bool go_on = whisper_params_parse(argc, argv.data(), params, &status);
  if (!go_on && status != kStatusDone && status != kStatusBadCommandLine) std::abort();
  whisper_print_usage(argc, argv.data(), params);
  return 0;
}

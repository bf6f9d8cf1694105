#include "fout_factory.h"

#include "segment_printer.h"

fout_factory::fout_factory(const std::string& output_name, const std::string& input_path)
    : path(output_name.empty() ? input_path : output_name),
      base_length(path.size()),
      to_stdout(path == "-"),
      segment_printer(to_stdout ? nullptr : whisper_print_segment_callback) {}

fout_factory::~fout_factory() { close(); }

void fout_factory::close() {
  if (stream == nullptr) return;
  // A full disk shows up at the latest when the buffer is flushed or the
  // file closed; the writers themselves do not check.
  bool written = std::fflush(stream) == 0 && !std::ferror(stream);
  if (stream != stdout && std::fclose(stream) != 0) written = false;
  stream = nullptr;
  if (!written) {
    std::fprintf(stderr, "error: failed to write '%s'\n", path.c_str());
    write_failed = true;
  }
}

bool fout_factory::open(const char* extension, const char* label) {
  if (to_stdout) {
    if (stdout_used) {
      std::fprintf(stderr, "warning: Not appending multiple file formats to stdout\n");
      return false;
    }
    stdout_used = true;
    close();
    // Standard output is used as it is: reopening it by name would truncate
    // a file the caller redirected it into. Only this transcript's errors
    // are to count.
    std::clearerr(stdout);
    stream = stdout;
    return true;
  }

  close();
  path.resize(base_length);
  path += extension;
  stream = std::fopen(path.c_str(), "w");
  if (stream == nullptr) {
    std::fprintf(stderr, "%s: failed to open '%s' for writing\n", "open", path.c_str());
    open_failed = true;
    return false;
  }
  std::fprintf(stderr, "%s: saving output to '%s'\n", label, path.c_str());
  return true;
}

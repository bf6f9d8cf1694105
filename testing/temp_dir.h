// A fresh directory under the test's temporary directory, removed with its
// contents when the object goes (the shared ScratchDirectory in the form the
// transcriber's tests use); and whole-file reading and writing.

#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "testing/child_process.h"

class temp_dir {
 public:
  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_.file(name); }

 private:
  orlent::testing::ScratchDirectory dir_;
};

// The bytes of `path`, or "<missing>" when it cannot be read.
inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

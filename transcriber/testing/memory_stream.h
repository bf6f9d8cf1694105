// A FILE* that writes into memory, for tests of code that prints to a stream.

#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

class memory_stream {
 public:
  memory_stream() : file_(open_memstream(&data_, &size_)) {}
  ~memory_stream() {
    std::fclose(file_);
    std::free(data_);
  }
  memory_stream(const memory_stream&) = delete;
  memory_stream& operator=(const memory_stream&) = delete;

  FILE* file() { return file_; }

  // Everything written so far.
  std::string text() {
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  FILE* file_;
};

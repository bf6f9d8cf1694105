// Captures what a descriptor receives while a function runs in this process.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace orlent::testing {

inline std::string captureFd(int fd, const std::function<void()>& body) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return "<no temporary file>";
  int saved = dup(fd);
  dup2(fileno(file), fd);
  body();
  dup2(saved, fd);
  close(saved);
  std::string bytes;
  std::rewind(file);
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
  std::fclose(file);
  return bytes;
}

}  // namespace orlent::testing

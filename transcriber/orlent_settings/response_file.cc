#include "response_file.h"

#include <cstdio>
#include <fstream>

bool expand_response_file(int argc, char** argv, std::vector<std::string>* words) {
  words->assign(argv, argv + argc);
  if (argc != 2 || argv[1][0] != '@') return true;

  const char* path = argv[1] + 1;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "error: response file '%s' not found\n", path);
    return false;
  }
  words->resize(1);
  std::string line;
  while (std::getline(in, line)) words->push_back(line);
  return true;
}

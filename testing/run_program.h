// The shared child-process runner (child_process.h) in the form the
// transcriber's tests use: arguments, environment additions and standard
// input in; standard output, standard error and the exit status out.

#pragma once

#include <string>
#include <utility>
#include <vector>

struct program_run {
  std::vector<std::string> args;  // args[0] is the program path
  std::vector<std::pair<std::string, std::string>> env;  // set in the child
  std::vector<std::string> unset_env;                    // removed in the child
  std::string stdin_data;        // written to the child's standard input
  std::string stdin_path;        // when not empty: opened as standard input instead
  std::string working_dir;       // when not empty: the child's working directory
};

struct program_result {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal number
};

program_result run_program(const program_run& run);

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::string& path);

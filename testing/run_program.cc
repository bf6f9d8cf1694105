#include "testing/run_program.h"

#include <chrono>

#include "testing/child_process.h"

program_result run_program(const program_run& run) {
  orlent::testing::ProgramOptions options;
  options.arguments.assign(run.args.begin() + 1, run.args.end());
  options.environment = run.env;
  options.unsetEnvironment = run.unset_env;
  options.inputFile = run.stdin_path;
  options.workingDirectory = run.working_dir;
  // A run takes as long as it takes: the test's own timeout is the limit
  // (a sanitized or emulated transcription takes minutes).
  const auto unlimited = std::chrono::hours(24);
  const orlent::testing::ProgramResult ran = orlent::testing::runProgram(
      run.args.at(0), options, run.stdin_path.empty() ? &run.stdin_data : nullptr, unlimited);
  program_result result;
  result.out = ran.out;
  result.err = ran.err;
  result.status = ran.ending.exited ? ran.ending.status : 128 + ran.ending.signal;
  return result;
}

std::string read_file(const std::string& path) { return orlent::testing::readFile(path); }

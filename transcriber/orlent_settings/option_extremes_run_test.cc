// Every numeric option of orlent-whisper through the real program with the
// extreme values a user or a script may pass: negative, zero, the 32-bit
// limits, and for reals NaN, the infinities and a huge value. Each run must
// end by itself with a status (a refusal, a failed input, or a transcript),
// never by a signal: a value that would crash the recognition library is
// refused at the command line.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/run_program.h"

namespace {

const std::string kBin = ORLENT_WHISPER_BIN;
const std::string kModels = ORLENT_MODEL_DIR;
const std::string kShortSpeech = std::string(ORLENT_FIXTURE_DIR) + "/short.wav";

// A run that is still going after this long is a hang.
constexpr const char* kTimeLimitSeconds = "300";
constexpr int kTimedOut = 124;  // timeout(1)'s status

struct extreme_run {
  std::vector<std::string> args;
  std::string env_device;  // WHISPER_ARG_DEVICE, when not empty
};

std::vector<extreme_run> extreme_runs() {
  const std::vector<std::string> ints = {"-2147483648", "-1", "0", "2147483647"};
  const std::vector<std::string> reals = {"nan", "inf", "-inf", "3e38", "-3e38", "-1", "0"};
  const std::vector<std::string> vad = {"--vad", "-vm", kModels + "/vad.bin"};
  const std::vector<std::string> grammar = {"--grammar", "root ::= \" yes\" | \" no\"", "--grammar-rule", "root"};
  std::vector<extreme_run> runs;
  auto add = [&](const std::vector<std::string>& setup, const char* option, const std::vector<std::string>& values) {
    for (const std::string& v : values) {
      // -d 2147483647 asks for 24 days of the padded audio: not a crash, but
      // it runs for hours, so it is left out here.
      if (std::string(option) == "-d" && v == "2147483647") continue;
      extreme_run run;
      run.args = setup;
      run.args.push_back(option);
      run.args.push_back(v);
      runs.push_back(run);
    }
  };
  for (const char* o : {"-t", "-p", "-ot", "-on", "-d", "-mc", "-ml", "-bo", "-bs", "-ac", "-dev"}) add({}, o, ints);
  for (const char* o : {"-wt", "-et", "-lpt", "-nth", "-tp", "-tpi"}) add({}, o, reals);
  add(grammar, "--grammar-penalty", reals);
  for (const char* o : {"-vspd", "-vsd", "-vp"}) add(vad, o, ints);
  for (const char* o : {"-vt", "-vmsd", "-vo"}) add(vad, o, reals);
  // -ml splits by token times, which -owts and -ojf ask for too.
  add({"-ojf", "-of", "-"}, "-ml", ints);
  for (const std::string& v : ints) runs.push_back({{}, v});  // the device from the environment
  return runs;
}

TEST(OptionExtremes, NoValueEndsTheProgramBySignal) {
  const std::vector<extreme_run> runs = extreme_runs();
  std::mutex lock;
  size_t next = 0;
  std::vector<std::string> failures;
  auto worker = [&]() {
    for (;;) {
      size_t i;
      {
        std::lock_guard<std::mutex> guard(lock);
        if (next == runs.size()) return;
        i = next++;
      }
      program_run run;
      run.args = {"/usr/bin/timeout", kTimeLimitSeconds, kBin, "-m", kModels + "/small-en.bin", "-nf", "-np", "-t", "1"};
      run.args.insert(run.args.end(), runs[i].args.begin(), runs[i].args.end());
      run.args.push_back(kShortSpeech);
      if (!runs[i].env_device.empty()) run.env = {{"WHISPER_ARG_DEVICE", runs[i].env_device}};
      const program_result r = run_program(run);
      std::string what = runs[i].env_device.empty() ? "" : "WHISPER_ARG_DEVICE=" + runs[i].env_device + " ";
      for (const std::string& a : runs[i].args) what += a + " ";
      if (r.status >= 128 || r.status == kTimedOut || r.status < 0) {
        const std::string tail = r.err.size() > 300 ? r.err.substr(r.err.size() - 300) : r.err;
        std::lock_guard<std::mutex> guard(lock);
        failures.push_back(what + "-> status " + std::to_string(r.status) + "\n" + tail);
      }
    }
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  for (const std::string& f : failures) ADD_FAILURE() << f;
  EXPECT_GT(runs.size(), 100u);
}

}  // namespace

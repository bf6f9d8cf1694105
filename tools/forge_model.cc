// orlent-forge-model: writes Whisper and voice-activity models with seeded
// random weights, for tests and benchmarks. See forge_options.h.
#include <cstdio>
#include <string>
#include <vector>

#include "forge_options.h"
#include "vad_forge.h"
#include "whisper_forge.h"
#include "whisper_requantize.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  ForgeOptions options;
  std::string error;
  if (!ParseForgeOptions(args, &options, &error)) {
    std::fprintf(stderr, "orlent-forge-model: %s\ntry 'orlent-forge-model --help'\n",
                 error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(ForgeUsage().c_str(), stdout);
    return 0;
  }
  bool ok;
  if (options.vad) {
    ok = ForgeVadModel(options.seed, options.output, &error);
  } else if (!options.from.empty()) {
    ok = RequantizeWhisperModel(options.from, *options.type, options.output, &error);
  } else {
    ok = ForgeWhisperModel(options.shape, options.vocab, *options.type, options.seed,
                           options.output, &error);
  }
  if (!ok) {
    std::fprintf(stderr, "orlent-forge-model: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

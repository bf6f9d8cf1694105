// forge_options.h: the command line of orlent-forge-model.
//
//   orlent-forge-model [--shape NAME] [--vocab en|multi|v3] [--type TYPE]
//                      [--mels 80|128] [--text-layers N] [--seed N] -o PATH
//   orlent-forge-model --from MODEL --type TYPE -o PATH
//   orlent-forge-model --vad [--seed N] -o PATH
//
// One table drives both parsing and the usage text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "weight_type.h"
#include "whisper_shape.h"

struct ForgeOptions {
  bool help = false;
  bool vad = false;
  // The named shape with --mels and --text-layers applied; "small" unless
  // given. Set by parsing.
  WhisperShape shape{};
  WhisperVocab vocab = WhisperVocab::kEnglish;
  const WeightType* type = nullptr;  // set by parsing; f16 unless given
  uint64_t seed = 1;
  std::string from;  // a model file to write again with `type`, or empty
  std::string output;
};

// args excludes the program name. On failure *error says what was wrong
// with which argument, and *options is unspecified.
bool ParseForgeOptions(const std::vector<std::string>& args, ForgeOptions* options,
                       std::string* error);

std::string ForgeUsage();

// forge_options.h: the command line of orlent-forge-model.
//
//   orlent-forge-model [--shape small|tiny|base] [--vocab en|multi] [--seed N] -o PATH
//   orlent-forge-model --vad [--seed N] -o PATH
//
// One table drives both parsing and the usage text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "whisper_shape.h"

struct ForgeOptions {
  bool help = false;
  bool vad = false;
  const WhisperShape* shape = nullptr;  // set by parsing; "small" unless given
  WhisperVocab vocab = WhisperVocab::kEnglish;
  uint64_t seed = 1;
  std::string output;
};

// args excludes the program name. On failure *error says what was wrong
// with which argument, and *options is unspecified.
bool ParseForgeOptions(const std::vector<std::string>& args, ForgeOptions* options,
                       std::string* error);

std::string ForgeUsage();

// whisper_forge.h: writes a Whisper model with seeded random weights in the
// library's ggml file format.
//
// The file holds, in order: the magic, eleven hyper-parameters (ftype 1:
// matrices and convolutions in f16, everything else f32), the mel
// filterbank, the ordinary tokens, and exactly the tensors the library's
// loader creates for the shape, each with its exact dimensions, and nothing
// after the last one. The same shape, vocabulary and seed give the same
// bytes. Weights are scaled so activations stay finite through every layer;
// what the model "hears" is meaningless, but every code path of the library
// runs on it.
#pragma once

#include <cstdint>
#include <string>

#include "whisper_shape.h"

bool ForgeWhisperModel(const WhisperShape& shape, WhisperVocab vocab, uint64_t seed,
                       const std::string& path, std::string* error);

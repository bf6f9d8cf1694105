// whisper_forge.h: writes a Whisper model with seeded random weights in the
// library's ggml file format.
//
// The file holds, in order: the magic, eleven hyper-parameters (the ftype
// names the weight type; see weight_type.h for which tensors it stores how),
// the mel filterbank of the shape's band count, the ordinary tokens, and
// exactly the tensors the library's loader creates for the shape, each with
// its exact dimensions, and nothing after the last one. The same shape,
// vocabulary, weight type and seed give the same bytes, and the weights
// before storing are the same in every type: an f32 file holds them as
// drawn. Weights are scaled so activations stay finite through every layer;
// what the model "hears" is meaningless, but every code path of the library
// runs on it.
#pragma once

#include <cstdint>
#include <string>

#include "weight_type.h"
#include "whisper_shape.h"

bool ForgeWhisperModel(const WhisperShape& shape, WhisperVocab vocab, const WeightType& type,
                       uint64_t seed, const std::string& path, std::string* error);

// whisper_requantize.h: an existing Whisper model file written again with
// another weight type.
//
// Header, mel filterbank and tokens are copied; only the ftype changes. Each
// tensor is read as floats (dequantized when the file is quantized) and
// stored as the new type stores a tensor of its name and dimensions (see
// weight_type.h). From an f32 file this gives exactly the bytes the forge
// writes for the same weights in that type; from an f16 or quantized file
// the values carry that file's rounding into the new one.
#pragma once

#include <string>

#include "weight_type.h"

bool RequantizeWhisperModel(const std::string& input, const WeightType& type, const std::string& output,
                            std::string* error);

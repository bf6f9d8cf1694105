// weight_type.h: the weight types a Whisper model file may carry.
//
// A file's weight type decides how its large matrices are stored: the
// attention and MLP weights of every layer and the token embedding (every
// two-dimensional tensor named "*.weight"). The two convolution kernels stay
// in f16, in f32 only in an all-f32 file; everything else (biases, layer
// norms, position codes) is f32. That is the library's loader's rule; the
// header's ftype tells it which type to expect, and quantized files carry
// the quantization version in its thousands (ftype + 1000 x version, which
// the loader takes modulo 1000).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "ggml_file_writer.h"

struct WeightType {
  std::string_view name;   // as on the command line: "f16", "q5_1", ...
  GgmlType matrix;         // how the large matrices are stored
  GgmlType convolution;    // how the two convolution kernels are stored
  int32_t ftype;           // the header's ftype, quantization version included
};

const std::vector<WeightType>& WeightTypes();

// nullptr when no type has that name.
const WeightType* FindWeightType(std::string_view name);

// The type found by ftype (as read from a header), nullptr when none.
const WeightType* FindWeightTypeByFtype(int32_t ftype);

// How a tensor of this name and dimension count is stored in a file of
// weight type `type`.
GgmlType StoredType(const WeightType& type, std::string_view name, size_t n_dims);

#include "weight_type.h"

#include "ggml.h"

namespace {

constexpr int32_t kQuantized = GGML_QNT_VERSION * GGML_QNT_VERSION_FACTOR;

// The library's converter writes f32 and f16 files without a version; its
// quantizer stamps the version on every file it writes.
const std::vector<WeightType> kWeightTypes = {
    {"f32", GgmlType::kF32, GgmlType::kF32, GGML_FTYPE_ALL_F32},
    {"f16", GgmlType::kF16, GgmlType::kF16, GGML_FTYPE_MOSTLY_F16},
    {"q8_0", GgmlType::kQ8_0, GgmlType::kF16, kQuantized + GGML_FTYPE_MOSTLY_Q8_0},
    {"q5_0", GgmlType::kQ5_0, GgmlType::kF16, kQuantized + GGML_FTYPE_MOSTLY_Q5_0},
    {"q5_1", GgmlType::kQ5_1, GgmlType::kF16, kQuantized + GGML_FTYPE_MOSTLY_Q5_1},
    {"q4_0", GgmlType::kQ4_0, GgmlType::kF16, kQuantized + GGML_FTYPE_MOSTLY_Q4_0},
    {"q4_1", GgmlType::kQ4_1, GgmlType::kF16, kQuantized + GGML_FTYPE_MOSTLY_Q4_1},
};

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

const std::vector<WeightType>& WeightTypes() { return kWeightTypes; }

const WeightType* FindWeightType(std::string_view name) {
  for (const WeightType& type : kWeightTypes) {
    if (type.name == name) return &type;
  }
  return nullptr;
}

const WeightType* FindWeightTypeByFtype(int32_t ftype) {
  for (const WeightType& type : kWeightTypes) {
    if (type.ftype % GGML_QNT_VERSION_FACTOR == ftype % GGML_QNT_VERSION_FACTOR) return &type;
  }
  return nullptr;
}

GgmlType StoredType(const WeightType& type, std::string_view name, size_t n_dims) {
  if (n_dims == 3) return type.convolution;
  if (n_dims == 2 && EndsWith(name, ".weight")) return type.matrix;
  return GgmlType::kF32;
}

#include "whisper_requantize.h"

#include "ggml.h"
#include "whisper_model_file.h"

bool RequantizeWhisperModel(const std::string& input, const WeightType& type, const std::string& output,
                            std::string* error) {
  WhisperModelFile model;
  if (!ReadWhisperModel(input, &model, error)) return false;
  for (const TensorRecord& tensor : model.tensors) {
    const GgmlType stored = StoredType(type, tensor.name, tensor.dims.size());
    if (tensor.dims[0] % ggml_blck_size(static_cast<ggml_type>(stored)) != 0) {
      *error = "tensor '" + tensor.name + "' has rows of " + std::to_string(tensor.dims[0]) +
               " values, which " + std::string(type.name) + " cannot store (whole blocks of " +
               std::to_string(ggml_blck_size(static_cast<ggml_type>(stored))) + ")";
      return false;
    }
  }
  GgmlFileWriter writer;
  if (!writer.Open(output, error)) return false;
  model.header.ftype = type.ftype;
  WriteWhisperHeader(writer, model.header);
  for (const TensorRecord& tensor : model.tensors) {
    writer.WriteTensor(tensor.name, tensor.dims, StoredType(type, tensor.name, tensor.dims.size()),
                       TensorValues(tensor));
  }
  return writer.Commit(error);
}

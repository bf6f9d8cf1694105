#include "whisper_model_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "ggml.h"

namespace {

constexpr uint32_t kGgmlMagic = 0x67676d6c;  // "ggml"

// A cursor over the file's bytes; the first read past the end marks it
// failed and every later read yields zeros.
class ByteReader {
 public:
  explicit ByteReader(const std::string& bytes) : bytes_(bytes) {}

  bool at_end() const { return at_ == bytes_.size(); }
  bool failed() const { return failed_; }
  size_t offset() const { return at_; }

  std::string Take(size_t size) {
    if (failed_ || bytes_.size() - at_ < size) {
      failed_ = true;
      return std::string(size, '\0');
    }
    std::string taken = bytes_.substr(at_, size);
    at_ += size;
    return taken;
  }

  int32_t I32() {
    int32_t value;
    std::memcpy(&value, Take(sizeof value).data(), sizeof value);
    return value;
  }

 private:
  const std::string& bytes_;
  size_t at_ = 0;
  bool failed_ = false;
};

bool KnownType(int32_t type) {
  switch (static_cast<GgmlType>(type)) {
    case GgmlType::kF32:
    case GgmlType::kF16:
    case GgmlType::kQ4_0:
    case GgmlType::kQ4_1:
    case GgmlType::kQ5_0:
    case GgmlType::kQ5_1:
    case GgmlType::kQ8_0:
      return true;
  }
  return false;
}

}  // namespace

void WriteWhisperHeader(GgmlFileWriter& writer, const WhisperFileHeader& header) {
  const WhisperShape& shape = header.shape;
  writer.WriteU32(kGgmlMagic);
  for (int32_t value : {header.n_vocab, shape.n_audio_ctx, shape.n_audio_state, shape.n_audio_head,
                        shape.n_audio_layer, shape.n_text_ctx, shape.n_text_state, shape.n_text_head,
                        shape.n_text_layer, shape.n_mels, header.ftype}) {
    writer.WriteI32(value);
  }
  writer.WriteI32(header.mel.n_mel);
  writer.WriteI32(header.mel.n_fft);
  writer.WriteF32s(header.mel.data.data(), header.mel.data.size());
  writer.WriteI32(static_cast<int32_t>(header.tokens.size()));
  for (const std::string& token : header.tokens) writer.WriteU32String(token);
}

bool ReadWhisperModel(const std::string& path, WhisperModelFile* model, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ByteReader reader(bytes);
  const auto fail = [&](const std::string& what) {
    *error = "'" + path + "' is no Whisper model file: " + what;
    return false;
  };

  *model = WhisperModelFile();
  WhisperFileHeader& header = model->header;
  if (static_cast<uint32_t>(reader.I32()) != kGgmlMagic) return fail("wrong magic");
  WhisperShape& shape = header.shape;
  for (int32_t* field : {&header.n_vocab, &shape.n_audio_ctx, &shape.n_audio_state, &shape.n_audio_head,
                         &shape.n_audio_layer, &shape.n_text_ctx, &shape.n_text_state, &shape.n_text_head,
                         &shape.n_text_layer, &shape.n_mels, &header.ftype}) {
    *field = reader.I32();
  }
  header.mel.n_mel = reader.I32();
  header.mel.n_fft = reader.I32();
  const int64_t mel_size = static_cast<int64_t>(header.mel.n_mel) * header.mel.n_fft;
  if (reader.failed() || header.mel.n_mel <= 0 || header.mel.n_fft <= 0 ||
      mel_size * 4 > static_cast<int64_t>(bytes.size())) {
    return fail("bad mel filterbank size");
  }
  header.mel.data.resize(mel_size);
  std::memcpy(header.mel.data.data(), reader.Take(mel_size * 4).data(), mel_size * 4);
  const int32_t n_tokens = reader.I32();
  if (reader.failed() || n_tokens < 0 || n_tokens > static_cast<int64_t>(bytes.size())) {
    return fail("bad token count");
  }
  for (int32_t i = 0; i < n_tokens && !reader.failed(); ++i) {
    const uint32_t length = static_cast<uint32_t>(reader.I32());
    header.tokens.push_back(reader.Take(length));
  }
  if (reader.failed()) return fail("cut short in the vocabulary");

  while (!reader.at_end()) {
    const size_t start = reader.offset();
    TensorRecord tensor;
    const int32_t n_dims = reader.I32();
    const int32_t name_length = reader.I32();
    const int32_t type = reader.I32();
    if (reader.failed() || n_dims < 1 || n_dims > 4 || name_length < 0) {
      return fail("bad tensor record at byte " + std::to_string(start));
    }
    int64_t count = 1;
    for (int32_t d = 0; d < n_dims; ++d) {
      tensor.dims.push_back(reader.I32());
      count *= tensor.dims.back();
    }
    tensor.name = reader.Take(name_length);
    if (reader.failed() || !KnownType(type) || count <= 0) {
      return fail("bad tensor record at byte " + std::to_string(start));
    }
    tensor.type = static_cast<GgmlType>(type);
    const ggml_type element = static_cast<ggml_type>(type);
    if (tensor.dims[0] % ggml_blck_size(element) != 0) {
      return fail("tensor '" + tensor.name + "' rows do not fill whole blocks");
    }
    tensor.bytes = reader.Take(ggml_row_size(element, tensor.dims[0]) * (count / tensor.dims[0]));
    if (reader.failed()) return fail("cut short in tensor '" + tensor.name + "'");
    model->tensors.push_back(std::move(tensor));
  }
  return true;
}

std::vector<float> TensorValues(const TensorRecord& tensor) {
  const ggml_type element = static_cast<ggml_type>(tensor.type);
  int64_t count = 1;
  for (int32_t d : tensor.dims) count *= d;
  std::vector<float> values(count);
  if (tensor.type == GgmlType::kF32) {
    std::memcpy(values.data(), tensor.bytes.data(), count * sizeof(float));
  } else {
    ggml_get_type_traits(element)->to_float(tensor.bytes.data(), values.data(), count);
  }
  return values;
}

#include "ggml_file_writer.h"

#include <cerrno>
#include <cstring>

#include "ggml.h"
#include "half_precision.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "model files are little-endian; this writer copies host integers as they are");

namespace {

// "cannot VERB 'PATH'[ DETAIL]: reason"
std::string ErrnoText(const std::string& verb, const std::string& path, int err,
                      const std::string& detail = "") {
  return "cannot " + verb + " '" + path + "'" + detail + ": " + std::strerror(err);
}

}  // namespace

GgmlFileWriter::~GgmlFileWriter() { Abandon(); }

bool GgmlFileWriter::Open(const std::string& path, std::string* error) {
  // Must run before the paths change, because it removes the old partial file by partial_path_.
  Abandon();
  path_ = path;
  partial_path_ = path + ".partial";
  error_.clear();
  file_ = std::fopen(partial_path_.c_str(), "wb");
  if (!file_) {
    *error = ErrnoText("open", partial_path_, errno, " for writing");
    return false;
  }
  buffer_.resize(1 << 20);
  // setvbuf has to precede any other operation on the stream, and buffer_ must not be resized
  // until fclose.
  std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
  return true;
}

void GgmlFileWriter::WriteRaw(const void* data, size_t size) {
  if (!file_ || !error_.empty() || size == 0) return;
  if (std::fwrite(data, 1, size, file_) != size) {
    error_ = ErrnoText("write", partial_path_, errno);
  }
}

void GgmlFileWriter::WriteI32(int32_t value) { WriteRaw(&value, sizeof value); }

void GgmlFileWriter::WriteU32(uint32_t value) { WriteRaw(&value, sizeof value); }

void GgmlFileWriter::WriteF32s(const float* values, size_t count) {
  WriteRaw(values, count * sizeof(float));
}

void GgmlFileWriter::WriteU32String(std::string_view text) {
  WriteU32(static_cast<uint32_t>(text.size()));
  WriteRaw(text.data(), text.size());
}

void GgmlFileWriter::WriteI32String(std::string_view text) {
  WriteI32(static_cast<int32_t>(text.size()));
  WriteRaw(text.data(), text.size());
}

void GgmlFileWriter::WriteTensor(std::string_view name, const std::vector<int32_t>& dims,
                                 GgmlType type, const std::vector<float>& values) {
  WriteI32(static_cast<int32_t>(dims.size()));
  WriteI32(static_cast<int32_t>(name.size()));
  WriteI32(static_cast<int32_t>(type));
  for (int32_t d : dims) WriteI32(d);
  WriteRaw(name.data(), name.size());
  if (type == GgmlType::kF32) {
    WriteF32s(values.data(), values.size());
    return;
  }
  if (type == GgmlType::kF16) {
    std::vector<uint16_t> halves(values.size());
    halves_from_floats(values.data(), halves.data(), values.size());
    WriteRaw(halves.data(), halves.size() * sizeof(uint16_t));
    return;
  }
  const ggml_type quantized = static_cast<ggml_type>(type);
  const int64_t row = dims.empty() ? 0 : dims[0];
  const int64_t rows = row == 0 ? 0 : static_cast<int64_t>(values.size()) / row;
  std::vector<char> blocks(ggml_row_size(quantized, row) * rows);
  ggml_quantize_chunk(quantized, values.data(), blocks.data(), 0, rows, row, nullptr);
  WriteRaw(blocks.data(), blocks.size());
}

bool GgmlFileWriter::Commit(std::string* error) {
  if (!file_) {
    *error = "no file open";
    return false;
  }
  // Up to 1 MiB may still be buffered, so a full disk can first show here.
  if (error_.empty() && std::fflush(file_) != 0) {
    error_ = ErrnoText("write", partial_path_, errno);
  }
  // Closes even after an earlier error, so the handle is released on both outcomes.
  const int close_result = std::fclose(file_);
  file_ = nullptr;
  if (error_.empty() && close_result != 0) {
    error_ = ErrnoText("close", partial_path_, errno);
  }
  if (error_.empty() && std::rename(partial_path_.c_str(), path_.c_str()) != 0) {
    error_ = ErrnoText("rename", partial_path_, errno, " to '" + path_ + "'");
  }
  if (!error_.empty()) {
    std::remove(partial_path_.c_str());
    *error = error_;
    return false;
  }
  return true;
}

void GgmlFileWriter::Abandon() {
  // Commit() clears file_, so the destructor leaves a finished model alone.
  if (!file_) return;
  std::fclose(file_);
  file_ = nullptr;
  std::remove(partial_path_.c_str());
}

// ggml_file_writer.h: writes the library's legacy ggml model files.
//
// Everything is little-endian: 32-bit integers, length-prefixed byte
// strings, and tensor records (dimension count, name length, element type,
// dimensions innermost first, name, then the raw elements).
//
// The file appears at its final path only when Commit() succeeds: the bytes
// go to PATH.partial, which is renamed over PATH at the end and removed on
// failure, so a build interrupted half-way never leaves a truncated model
// that later loads as garbage. The first failing write is remembered with
// its errno; later writes are skipped and Commit() reports it.
//
// Not thread-safe. One writer per file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Element types as numbered in ggml files. The quantized ones are blocks of
// 32 values, each block a scale (and an offset for the _1 types) beside the
// values' low bits; see the library's ggml-quants.c.
enum class GgmlType : int32_t {
  kF32 = 0,
  kF16 = 1,
  kQ4_0 = 2,
  kQ4_1 = 3,
  kQ5_0 = 6,
  kQ5_1 = 7,
  kQ8_0 = 8,
};

class GgmlFileWriter {
 public:
  GgmlFileWriter() = default;
  GgmlFileWriter(const GgmlFileWriter&) = delete;
  GgmlFileWriter& operator=(const GgmlFileWriter&) = delete;
  ~GgmlFileWriter();  // abandons an uncommitted file

  bool Open(const std::string& path, std::string* error);

  void WriteI32(int32_t value);
  void WriteU32(uint32_t value);
  void WriteF32s(const float* values, size_t count);
  // A u32 byte count, then the bytes.
  void WriteU32String(std::string_view text);
  // An i32 byte count, then the bytes.
  void WriteI32String(std::string_view text);

  // One tensor record. dims are innermost first (ggml's ne[0], ne[1], ...);
  // values.size() must equal their product. kF16 converts each value; the
  // quantized types quantize each row of dims[0] values (a multiple of 32)
  // with the library's own reference quantizers.
  void WriteTensor(std::string_view name, const std::vector<int32_t>& dims,
                   GgmlType type, const std::vector<float>& values);

  // Flushes, closes and moves the file into place.
  bool Commit(std::string* error);

 private:
  void WriteRaw(const void* data, size_t size);
  void Abandon();

  std::FILE* file_ = nullptr;
  std::string path_;
  std::string partial_path_;
  std::string error_;  // first failure, empty while all is well
  std::vector<char> buffer_;  // stdio buffer; outlives file_
};

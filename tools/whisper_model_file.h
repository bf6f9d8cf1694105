// whisper_model_file.h: the records of a Whisper model file in the
// library's ggml format, read and written.
//
// A file is: the magic, eleven hyper-parameters (the last the ftype), the
// mel filterbank (bands, bins, then the weights), the ordinary tokens
// (a count, then each as a u32 length and its bytes), and the tensors up
// to the end of the file (see GgmlFileWriter for their records).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ggml_file_writer.h"
#include "mel_filters.h"
#include "whisper_shape.h"

struct WhisperFileHeader {
  int32_t n_vocab = 0;
  WhisperShape shape{};  // its name is empty when read from a file
  int32_t ftype = 0;
  MelFilterbank mel;
  std::vector<std::string> tokens;
};

struct TensorRecord {
  std::string name;
  std::vector<int32_t> dims;  // innermost first
  GgmlType type = GgmlType::kF32;
  std::string bytes;          // the stored elements as they are in the file
};

struct WhisperModelFile {
  WhisperFileHeader header;
  std::vector<TensorRecord> tensors;  // in file order
};

void WriteWhisperHeader(GgmlFileWriter& writer, const WhisperFileHeader& header);

// Reads a whole file into memory. Fails, saying where, on a wrong magic, a
// record cut short, an element type other than GgmlType's, or a tensor whose
// bytes do not fit its dimensions.
bool ReadWhisperModel(const std::string& path, WhisperModelFile* model, std::string* error);

// The tensor's elements as floats (dequantized as the library does).
std::vector<float> TensorValues(const TensorRecord& tensor);

// standin_program.h: the programs our stand-in dispatch library can "compile".
//
// The program file (model.mil) is text; its first word names the program:
//
//   mix
//       out[i] = mel[i % M] - 2 * pos[i % P], computed in float from the
//       half-precision inputs and rounded to half precision (M, P: the input
//       counts; an empty input counts as zeros). Every output value depends
//       on a known input value, so tests can check both ports' data and
//       their order.
//
//   whisper-encoder MODEL
//       the audio encoder of the Whisper model file MODEL (the library's ggml
//       format), computed on the CPU: convolutions, the positional input
//       (instead of the model's own positional embedding), the layers and the
//       final norm. Input 0 is the mel window (bands rows of 2 x n_ctx
//       frames), output is n_ctx rows of n_state values.
//
// Anything else fails to compile.

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class standin_program {
 public:
  virtual ~standin_program() = default;
  // inputs[0] is the spectrogram, inputs[1] the positional values; `out`
  // arrives sized to the declared output count.
  virtual void run(const std::vector<std::vector<uint16_t>>& inputs,
                   std::vector<uint16_t>& out) = 0;
};

// The values of tensor `name` of a Whisper model file, as floats; false when
// the file or the tensor cannot be read.
bool read_model_tensor(const std::string& path, const std::string& name, std::vector<float>* values);

// Null when the program file cannot be read or names no known program;
// `why` then says what went wrong.
std::unique_ptr<standin_program> load_standin_program(const std::string& path, std::string* why);

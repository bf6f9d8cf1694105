#include "whisper_shape.h"

namespace {

const std::vector<WhisperShape> kShapes = {
    //  name            a_ctx a_state a_head a_layer t_ctx t_state t_head t_layer mels
    {"small",           1500,   64,   2,   1,  448,   64,  2,  1,  80},
    {"tiny",            1500,  384,   6,   4,  448,  384,  6,  4,  80},
    {"base",            1500,  512,   8,   6,  448,  512,  8,  6,  80},
    {"small-released",  1500,  768,  12,  12,  448,  768, 12, 12,  80},
    {"medium",          1500, 1024,  16,  24,  448, 1024, 16, 24,  80},
    {"large-v3-turbo",  1500, 1280,  20,  32,  448, 1280, 20,  4, 128},
};

}  // namespace

const std::vector<WhisperShape>& WhisperShapes() { return kShapes; }

const WhisperShape* FindWhisperShape(std::string_view name) {
  for (const WhisperShape& shape : kShapes) {
    if (shape.name == name) return &shape;
  }
  return nullptr;
}

int32_t VocabSize(WhisperVocab vocab) {
  switch (vocab) {
    case WhisperVocab::kEnglish:
      return 51864;
    case WhisperVocab::kMultilingual:
      return 51865;
    case WhisperVocab::kV3:
      return 51866;  // one more language token (Cantonese)
  }
  return 0;
}

int32_t OrdinaryTokenCount(WhisperVocab vocab) {
  // End-of-text is 50256 in the English-only vocabulary and one later in the
  // multilingual ones.
  return vocab == WhisperVocab::kEnglish ? 50256 : 50257;
}

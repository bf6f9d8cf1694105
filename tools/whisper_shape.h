// whisper_shape.h: the hyper-parameters of forged Whisper models.
//
// "tiny", "base", "small-released", "medium" and "large-v3-turbo" are the
// layer, head, width and mel-band counts of the released models of those
// names, so the library's type detection and its alignment-head presets
// apply to them and they cost what the real ones cost. "small" is ours, and
// older than the others here: the least the library runs correctly (a full
// 1500-frame audio context, so one window still covers 30 s; never exactly
// two text layers, which the library takes for a distilled model without
// timestamps), for fast tests. The tests and build rules know it by that
// name, so the released small is "small-released".
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

struct WhisperShape {
  std::string_view name;
  int32_t n_audio_ctx;
  int32_t n_audio_state;
  int32_t n_audio_head;
  int32_t n_audio_layer;
  int32_t n_text_ctx;
  int32_t n_text_state;
  int32_t n_text_head;
  int32_t n_text_layer;
  int32_t n_mels;
};

const std::vector<WhisperShape>& WhisperShapes();

// nullptr when no shape has that name.
const WhisperShape* FindWhisperShape(std::string_view name);

// English-only, multilingual (99 languages), and large-v3's (100 languages).
enum class WhisperVocab { kEnglish, kMultilingual, kV3 };

// The library tells them apart by n_vocab alone.
int32_t VocabSize(WhisperVocab vocab);

// Ordinary tokens written to the file: ids below end-of-text.
int32_t OrdinaryTokenCount(WhisperVocab vocab);

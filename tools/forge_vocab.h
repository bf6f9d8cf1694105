// forge_vocab.h: the ordinary-token text of forged Whisper models.
//
// The library names the special tokens (end of text, languages, tasks,
// timestamps) itself from n_vocab; a model file lists only the ordinary
// tokens, ids 0 up to the end-of-text id. The forged list is:
//   - ids 0..255: every single byte, so any text can be tokenised;
//   - a fixed set of pieces that split multi-byte UTF-8 characters across
//     two tokens (see SplitTokenPairs()) and ordinary words with and without
//     a leading space;
//   - made-up syllable words to fill the rest.
// All entries are distinct, since the library maps text back to ids.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Two tokens whose concatenation is valid UTF-8 while `head` alone ends in
// the middle of a character.
struct SplitTokenPair {
  std::string_view head;
  std::string_view tail;
};

const std::vector<SplitTokenPair>& SplitTokenPairs();

struct ForgedVocabulary {
  std::vector<std::string> tokens;  // ids 0..n_ordinary-1
  // Ids of the split pieces and the words, ascending.
  std::vector<int> featured;
};

// Requires n_ordinary to exceed the fixed entries (a few hundred); real
// vocabularies have 50256 or 50257.
ForgedVocabulary ForgeVocabulary(int n_ordinary);

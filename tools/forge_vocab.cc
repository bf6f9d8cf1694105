#include "forge_vocab.h"

#include <algorithm>
#include <iterator>
#include <map>

namespace {

// Whole words as a tokenizer would have them: most with a leading space.
const char* const kWords[] = {
    " the", " and", " of", " to", " a", " in", " is", " it", " you", " that",
    " he", " was", " for", " on", " are", " with", " as", " I", " his", " they",
    " be", " at", " one", " have", " this", " from", " or", " had", " by", " word",
    " but", " what", " some", " we", " can", " out", " other", " were", " all", " there",
    " hello", " world", " speech", " model", " test", " sound", " voice", " quiet", " loud", " music",
    " The", " And", " It", " We", " You", " They", " Hello", " Yes", " No", " OK",
    "ing", "ed", "er", "ly", "s", "'s", "n't", "'re", "'ll", "'ve",
    " 1", " 2", " 10", " 100", " 2024", "...", " -", " \"", "?\"", ".\"",
    " café", " über", " naïve", " 日本", " 東京", " привет", " 😀", " 🎵", " ½", " ©",
};

// Each character split between the end of one token and the start of the
// next: é (2 bytes), ü, ñ, п (2 bytes, Cyrillic), 日 (3 bytes), 本, and 😀
// (4 bytes) split after one, two and three bytes.
const std::vector<SplitTokenPair> kSplitPairs = {
    {" caf\xC3", "\xA9"},                    //  café
    {" \xC3", "\xBC" "ber"},                 //  über
    {" ma\xC3", "\xB1" "ana"},               //  mañana
    {" \xD0", "\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},  //  привет
    {" \xE6\x97", "\xA5"},                   //  日
    {" \xE6", "\x9C\xAC"},                   //  本
    {" \xF0", "\x9F\x98\x80"},               //  😀
    {" \xF0\x9F", "\x98\x80"},               //  😀
    {" \xF0\x9F\x98", "\x80"},               //  😀
};

// Syllables for made-up words: consonant then vowel.
constexpr std::string_view kConsonants = "bdfgklmnprstvz";
constexpr std::string_view kVowels = "aeiou";

class VocabularyBuilder {
 public:
  explicit VocabularyBuilder(int capacity) : capacity_(capacity) {}

  bool full() const { return static_cast<int>(tokens_.size()) >= capacity_; }

  // The token's id, added if new; -1 when the list is full.
  int Add(std::string_view text) {
    std::string token(text);
    const auto found = ids_.find(token);
    if (found != ids_.end()) return found->second;
    if (full()) return -1;
    const int id = size();
    ids_.emplace(token, id);
    tokens_.push_back(std::move(token));
    return id;
  }

  int size() const { return static_cast<int>(tokens_.size()); }

  std::vector<std::string> Take() { return std::move(tokens_); }

 private:
  int capacity_;
  std::vector<std::string> tokens_;
  std::map<std::string, int> ids_;
};

std::string Syllable(size_t index) {
  return {kConsonants[index / kVowels.size()], kVowels[index % kVowels.size()]};
}

}  // namespace

const std::vector<SplitTokenPair>& SplitTokenPairs() { return kSplitPairs; }

ForgedVocabulary ForgeVocabulary(int n_ordinary) {
  ForgedVocabulary vocabulary;
  VocabularyBuilder builder(n_ordinary);
  for (int byte = 0; byte < 256; ++byte) builder.Add(std::string(1, static_cast<char>(byte)));
  std::vector<std::string_view> featured;
  for (const SplitTokenPair& pair : kSplitPairs) {
    featured.push_back(pair.head);
    featured.push_back(pair.tail);
  }
  featured.insert(featured.end(), std::begin(kWords), std::end(kWords));
  for (std::string_view text : featured) {
    const int id = builder.Add(text);
    if (id >= 0) vocabulary.featured.push_back(id);
  }
  std::sort(vocabulary.featured.begin(), vocabulary.featured.end());
  vocabulary.featured.erase(std::unique(vocabulary.featured.begin(), vocabulary.featured.end()),
                            vocabulary.featured.end());

  // Made-up words of one, two, then three syllables: " word", " Word" and
  // "word" (a continuation), until the list is full.
  const size_t n_syllables = kConsonants.size() * kVowels.size();
  std::vector<std::string> stems;
  for (size_t a = 0; a < n_syllables; ++a) stems.push_back(Syllable(a));
  for (int length = 1; !builder.full() && length <= 3; ++length) {
    std::vector<std::string> longer;
    for (const std::string& stem : stems) {
      std::string capital = stem;
      capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
      builder.Add(" " + stem);
      builder.Add(" " + capital);
      builder.Add(stem);
      if (length < 3) {
        for (size_t s = 0; s < n_syllables; ++s) longer.push_back(stem + Syllable(s));
      }
    }
    stems = std::move(longer);
  }
  vocabulary.tokens = builder.Take();
  return vocabulary;
}

/*
 * Counts word errors in two steps: both texts are reduced to comparable words by the same rules,
 * then a word-level edit distance is taken.
 */
#include "testing/word_errors.h"

#include <algorithm>

std::vector<std::string> normalised_words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    // Only ASCII capitals are lowered, whatever the locale.
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '\'') {
      word += lower;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  // A word that runs to the end of the text has no separator to push it.
  if (!word.empty()) words.push_back(word);
  return words;
}

word_error_count word_errors(const std::string& reference, const std::string& hypothesis) {
  const std::vector<std::string> ref = normalised_words(reference);
  const std::vector<std::string> hyp = normalised_words(hypothesis);
  // Edit distance over words, one row at a time: row[j] is the distance
  // between the reference words so far and the first j hypothesis words.
  std::vector<int> row(hyp.size() + 1);
  for (size_t j = 0; j <= hyp.size(); j++) row[j] = static_cast<int>(j);
  for (size_t i = 1; i <= ref.size(); i++) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= hyp.size(); j++) {
      const int substituted = diagonal + (ref[i - 1] != hyp[j - 1] ? 1 : 0);
      // Keeps the previous row's value before it is overwritten; the next column needs it as its
      // diagonal.
      diagonal = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, substituted});
    }
  }
  // An empty reference gives a zero count, so check it before dividing.
  return {row[hyp.size()], static_cast<int>(ref.size())};
}

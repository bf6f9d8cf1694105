// Word errors between what was said and what a model heard, for the tests
// that judge recognition with the trained model. Pure; any thread.
//
// The same measurement as the trainer's scorer (tools/train/wer.py): words
// are compared in lower case, with every character other than a-z, 0-9 and
// the apostrophe taken as a space between words.

#pragma once

#include <string>
#include <vector>

// The words of `text` as they are compared.
std::vector<std::string> normalised_words(const std::string& text);

struct word_error_count {
  int errors = 0;           // substitutions + deletions + insertions, fewest possible
  int reference_words = 0;  // the denominator of the word error rate
};

word_error_count word_errors(const std::string& reference, const std::string& hypothesis);

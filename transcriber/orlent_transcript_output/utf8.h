// What a byte of UTF-8 text says about the character it belongs to. Pure
// functions; any thread.

#pragma once

#include <cstddef>

// A byte that continues a character (10xxxxxx).
inline bool utf8_is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length in bytes of the character a lead byte begins, by its bit
// pattern alone: 1 (0xxxxxxx), 2 (110xxxxx), 3 (1110xxxx) or 4 (11110xxx);
// 0 for a continuation byte and for 0xF8 and above. Whether the character is
// well formed (no overlong form, no surrogate, nothing above U+10FFFF) is
// for the caller to check.
inline size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

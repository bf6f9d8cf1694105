#include "json_emitter.h"

#include <cmath>

#include "transcript_text.h"
#include "utf8.h"

namespace {

// The length of the well-formed UTF-8 character at the start of `s` (n bytes
// available), or 0 when the bytes there do not form one: a stray
// continuation byte, an overlong form, a surrogate, a code point above
// U+10FFFF or a character cut short.
size_t utf8_char_length(const unsigned char* s, size_t n) {
  const unsigned char b = s[0];
  const size_t len = utf8_sequence_length(b);
  if (len == 1) return 1;
  // 0xC0 and 0xC1 only begin overlong forms; above 0xF4 lie code points
  // beyond U+10FFFF.
  if (len == 0 || b < 0xC2 || b > 0xF4) return 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b == 0xE0) lo = 0xA0;            // overlong three-byte forms
  if (b == 0xED) hi = 0x9F;            // surrogates
  if (b == 0xF0) lo = 0x90;            // overlong four-byte forms
  if (b == 0xF4) hi = 0x8F;            // beyond U+10FFFF
  if (n < len) return 0;
  if (s[1] < lo || s[1] > hi) return 0;
  for (size_t k = 2; k < len; k++) {
    if (!utf8_is_continuation(s[k])) return 0;
  }
  return len;
}

}  // namespace

std::string json_escape(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c >= 0x80) {
      const size_t len = utf8_char_length(s + i, n - i);
      if (len == 0) {
        // Parsers reject ill-formed UTF-8; a token cut off in the middle of
        // a character would otherwise break the whole document.
        escaped += "\\ufffd";
        i++;
      } else {
        escaped.append(text, i, len);
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"': escaped += "\\\""; break;
      case '\\': escaped += "\\\\"; break;
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      case '\t': escaped += "\\t"; break;
      case '\b': escaped += "\\b"; break;
      case '\f': escaped += "\\f"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          escaped += buf;
        } else {
          escaped += static_cast<char>(c);
        }
    }
    i++;
  }
  return escaped;
}

std::string json_escape(const char* text) { return json_escape(or_empty(text)); }

void json_emitter::indent() {
  for (int i = 0; i < level_; i++) std::fputc('\t', out_);
}

void json_emitter::end_member(bool last) { std::fputs(last ? "\n" : ",\n", out_); }

void json_emitter::begin_document() {
  level_ = 0;
  std::fputs("{\n", out_);
  level_ = 1;
}

void json_emitter::end_document() {
  level_ = 0;
  std::fputs("}\n", out_);
}

void json_emitter::text(const char* name, const std::string& value, bool last) {
  indent();
  std::fprintf(out_, "\"%s\": \"%s\"", name, json_escape(value).c_str());
  end_member(last);
}

void json_emitter::integer(const char* name, int64_t value, bool last) {
  indent();
  std::fprintf(out_, "\"%s\": %lld", name, static_cast<long long>(value));
  end_member(last);
}

void json_emitter::boolean(const char* name, bool value, bool last) {
  indent();
  std::fprintf(out_, "\"%s\": %s", name, value ? "true" : "false");
  end_member(last);
}

void json_emitter::floating(const char* name, double value, bool last) {
  indent();
  // JSON has no NaN or infinity; null keeps the document valid.
  if (std::isfinite(value)) {
    std::fprintf(out_, "\"%s\": %g", name, value);
  } else {
    std::fprintf(out_, "\"%s\": null", name);
  }
  end_member(last);
}

void json_emitter::object_start(const char* name) {
  indent();
  std::fprintf(out_, "\"%s\": {\n", name);
  level_++;
}

void json_emitter::object_end(bool last) {
  level_--;
  indent();
  std::fputs(last ? "}\n" : "},\n", out_);
}

void json_emitter::array_start(const char* name) {
  indent();
  std::fprintf(out_, "\"%s\": [\n", name);
  level_++;
}

void json_emitter::array_end(bool last) {
  level_--;
  indent();
  std::fputs(last ? "]\n" : "],\n", out_);
}

void json_emitter::element_start() {
  indent();
  std::fputs("{\n", out_);
  level_++;
}

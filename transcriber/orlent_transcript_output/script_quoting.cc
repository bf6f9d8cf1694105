#include "script_quoting.h"

#include <cctype>
#include <cstring>

namespace {

// A backslash before each character of `text` that is in `special`.
std::string backslash_before(const std::string& text, const char* special) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c != '\0' && std::strchr(special, c) != nullptr) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// For the filter's option parser, which takes "\x" as x, stops a value at an
// unescaped ':' and drops unescaped blanks at either end.
std::string option_escape(const std::string& text) {
  size_t first = 0;
  while (first < text.size() && is_blank(text[first])) first++;
  size_t end = text.size();
  while (end > first && is_blank(text[end - 1])) end--;
  std::string escaped;
  for (size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    if (c == '\\' || c == '\'' || c == ':' || i < first || i >= end) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// For the filter-chain parser inside '...', which ends the quoted part at the
// next ' and takes everything else as it is.
std::string chain_quoted_escape(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\'') {
      escaped += "'\\''";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::string shell_word(const std::string& text) {
  bool bare = !text.empty();
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::strchr("_./+-,:=@%", c) == nullptr) bare = false;
  }
  if (bare) return text;
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string shell_double_quoted(const std::string& text) { return backslash_before(text, "\\$`\""); }

std::string ffmpeg_file_path(const std::string& path) {
  if ((!path.empty() && path[0] == '-') || path.find(':') != std::string::npos) return "file:" + path;
  return path;
}

std::string filter_option_value(const std::string& value) {
  return shell_double_quoted(chain_quoted_escape(option_escape(value)));
}

std::string drawtext_token_text(const std::string& text) {
  std::string typographic;
  for (char c : text) {
    if (c == '\'') {
      typographic += "\xE2\x80\x99";
    } else {
      typographic += c;
    }
  }
  // drawtext reads "%{...}" as an expansion and "\x" as x; then the option
  // parser; there is no ' left for the chain parser; then bash.
  const std::string drawn = backslash_before(typographic, "\\%");
  return shell_double_quoted(backslash_before(drawn, "\\:"));
}

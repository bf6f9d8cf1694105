#include "transcript_text.h"

std::string csv_escape(const char* text) {
  std::string escaped;
  for (const char* c = text; *c != '\0'; c++) {
    if (*c == '"') escaped += '"';
    escaped += *c;
  }
  return escaped;
}

const char* skip_leading_blanks(const char* text) {
  while (*text == ' ' || *text == '\t') text++;
  return text;
}

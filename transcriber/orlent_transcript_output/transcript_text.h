// How the transcript writers take the library's texts: a missing text as an
// empty one, CSV quoting and the leading blanks a line without a speaker
// label drops. Pure functions; any thread.

#pragma once

#include <string>

// `text`, or "" for null (the library answers some queries with null).
inline std::string or_empty(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// The text with every double quote doubled, for a quoted CSV field. Nothing
// else changes: commas and line breaks stay as they are.
std::string csv_escape(const char* text);

// `text` after its leading spaces and tabs.
const char* skip_leading_blanks(const char* text);

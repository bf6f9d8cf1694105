// How the plain transcript writers set a segment's text: CSV quoting and the
// leading blanks a line without a speaker label drops. Pure functions; any
// thread.

#ifndef ORLENT_TRANSCRIBER_TRANSCRIPT_TEXT_H_
#define ORLENT_TRANSCRIBER_TRANSCRIPT_TEXT_H_

#include <string>

// The text with every double quote doubled, for a quoted CSV field. Nothing
// else changes: commas and line breaks stay as they are.
std::string csv_escape(const char* text);

// `text` after its leading spaces and tabs.
const char* skip_leading_blanks(const char* text);

#endif  // ORLENT_TRANSCRIBER_TRANSCRIPT_TEXT_H_

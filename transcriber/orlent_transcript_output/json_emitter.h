// The JSON transcript's writing: one member per line, indented with tabs,
// written straight to a stream as the document is walked (no tree is built).
// The caller says for each member whether it is the last of its object or
// array; the emitter then writes or leaves out the comma.
//
// Texts are escaped so that the document is always valid JSON: a backslash
// before '"' and '\', the short escapes \n \r \t \b \f, \u00xx for the other
// bytes below 0x20, and \ufffd for every byte that is not part of a
// well-formed UTF-8 character. Everything else is written byte for byte.
//
// A json_emitter writes to a stream it does not own; one document per
// emitter; driver's thread.

#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// `text` as the inside of a JSON string (see above). A null text is empty.
std::string json_escape(const char* text);
std::string json_escape(const std::string& text);

class json_emitter {
 public:
  explicit json_emitter(FILE* out) : out_(out) {}

  // "{\n" at level 0; the level becomes 1.
  void begin_document();
  // "}\n" at level 0.
  void end_document();

  void text(const char* name, const std::string& value, bool last = false);
  void integer(const char* name, int64_t value, bool last = false);
  void boolean(const char* name, bool value, bool last = false);
  // The value in printf's "%g" form: 0.973251, 1, 1e-05, -1, 1.23457e+06.
  void floating(const char* name, double value, bool last = false);

  void object_start(const char* name);
  void object_end(bool last = false);
  void array_start(const char* name);
  void array_end(bool last = false);
  // An unnamed object inside an array; closed by object_end.
  void element_start();

 private:
  void indent();
  void end_member(bool last);

  FILE* out_;
  int level_ = 0;
};

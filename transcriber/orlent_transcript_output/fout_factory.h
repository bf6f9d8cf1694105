// The opener of one input file's transcript files.
//
// The driver makes one per input file. Each open() ends the previous
// transcript and opens the next: a file named base path + extension, or
// standard output when the base path is "-" (then only the first format asked
// for goes there; standard output is used as it is, never reopened by name).
// close() ends the open transcript early; destroying the factory ends the last.
//
// Ending a transcript checks that all of it was written: when not, it prints
// "error: failed to write '<path>'" ("-" for standard output) and sets
// write_failed. Used on the driver's thread only.

#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "whisper.h"

struct fout_factory {
  // `output_name` is the -of value paired with the input, or empty; the base
  // path is `output_name`, or `input_path` when it is empty.
  fout_factory(const std::string& output_name, const std::string& input_path);
  ~fout_factory();
  fout_factory(const fout_factory&) = delete;
  fout_factory& operator=(const fout_factory&) = delete;

  // Opens the stream for the format with `extension`; `label` names the
  // writer in the message. False when the writer is not to run: the file did
  // not open (open_failed is set) or standard output is already used.
  bool open(const char* extension, const char* label);

  // Flushes and, for a file, closes the open transcript, reporting a write
  // failure. Does nothing when nothing is open.
  void close();

  std::string path;  // the current output path; "-" for standard output
  size_t base_length;
  bool to_stdout;
  bool stdout_used = false;
  bool open_failed = false;
  bool write_failed = false;
  whisper_new_segment_callback segment_printer;
  // The open transcript (standard output itself when writing there), or
  // nullptr. Owned by the factory.
  FILE* stream = nullptr;
};

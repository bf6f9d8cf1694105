// The opener of one input file's transcript files.
//
// The driver makes one per input file. Each open() closes the previous
// transcript and opens the next: a file named base path + extension, or
// standard output when the base path is "-" (then only the first format asked
// for goes there). Destroying the factory closes the last file. Used on the
// driver's thread only.

#ifndef ORLENT_TRANSCRIBER_FOUT_FACTORY_H_
#define ORLENT_TRANSCRIBER_FOUT_FACTORY_H_

#include <cstddef>
#include <cstdio>
#include <string>

#include "whisper.h"

struct fout_factory {
  // `output_name` is the -of value paired with the input, or empty.
  fout_factory(const std::string& output_name, const std::string& input_path);
  ~fout_factory();
  fout_factory(const fout_factory&) = delete;
  fout_factory& operator=(const fout_factory&) = delete;

  // Opens the stream for the format with `extension`; `label` names the
  // writer in the message. False when the writer is not to run.
  bool open(const char* extension, const char* label);

  std::string path;
  size_t base_length;
  bool to_stdout;
  bool stdout_used = false;
  bool open_failed = false;
  whisper_new_segment_callback segment_printer;
  // The open transcript; standard output itself when writing there.
  FILE* stream = nullptr;

 private:
  void close();
};

#endif  // ORLENT_TRANSCRIBER_FOUT_FACTORY_H_

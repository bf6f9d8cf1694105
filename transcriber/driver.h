// The transcription driver: the whole orlent-whisper run, from the command
// line to the exit status.

#ifndef ORLENT_TRANSCRIBER_DRIVER_H_
#define ORLENT_TRANSCRIBER_DRIVER_H_

#include <string>

// Runs the program with its command line; returns the exit status.
int whisper_driver_main(int argc, char** argv);

// A path exists for the driver when it can be opened for reading.
bool is_file_exist(const std::string& path);

#endif  // ORLENT_TRANSCRIBER_DRIVER_H_

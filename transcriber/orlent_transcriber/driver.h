// The transcription driver: the whole orlent-whisper run, from the command
// line to the exit status.

#pragma once

#include <string>

// Runs the program with its command line; returns the exit status.
int whisper_driver_main(int argc, char** argv);

// A path exists for the driver when it can be opened for reading.
bool is_file_exist(const std::string& path);

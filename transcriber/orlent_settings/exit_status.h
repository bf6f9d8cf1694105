// The exit statuses of orlent-whisper. The desktop application tells the
// outcomes of a run apart by them, so each value is fixed.

#pragma once

constexpr int kStatusDone = 0;            // also -h, --help and --version
constexpr int kStatusResponseFile = 1;    // the response file cannot be read
constexpr int kStatusBadCommandLine = 2;  // command line rejected, or no input left
constexpr int kStatusModel = 3;           // model not loadable, or unknown DTW preset
constexpr int kStatusGrammar = 4;         // the grammar does not parse
constexpr int kStatusRecognition = 10;    // recognition failed
constexpr int kStatusInputsFailed = 11;   // at least one input failed

// vad_forge.h: writes a voice-activity model in the library's VAD file
// format (a Silero-style network: STFT, four convolutions, one LSTM cell, a
// final projection to a speech probability per 512-sample window).
//
// The library fixes most sizes in its graph, so the hyper-parameters are
// the only ones it runs with. The weights are not random noise alone: they
// make a plain energy detector (the summed STFT magnitude above a small
// threshold drives the output to "speech"), perturbed by seeded noise. So a
// tone or noise burst is detected and digital silence is not, while the same
// seed still gives the same bytes and another seed other bytes.
#pragma once

#include <cstdint>
#include <string>

bool ForgeVadModel(uint64_t seed, const std::string& path, std::string* error);

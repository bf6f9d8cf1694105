// The stereo speaker estimate behind --diarize: which channel carries more
// of a segment's energy. Read-only on the buffers; any thread.

#pragma once

#include <cstdint>
#include <string>
#include <vector>

// `pcmf32s` must hold exactly two channel arrays at 16 kHz (callers check);
// `t0` and `t1` are the segment's start and end in 10 ms units.
//
// The speaker is "0" when channel 0 carries more than 1.1 times the absolute
// sum of channel 1 over the segment's samples, "1" for the opposite, "?"
// otherwise (also for an empty span). With `id_only` that text is returned as
// it is, otherwise as "(speaker X)".
std::string estimate_diarization_speaker(const std::vector<std::vector<float>>& pcmf32s, int64_t t0, int64_t t1,
                                         bool id_only = false);

// True when speaker labels apply to a transcript: --diarize is on and the
// loader delivered the two channel arrays.
inline bool speaker_labels_apply(bool diarize, const std::vector<std::vector<float>>& pcmf32s) {
  return diarize && pcmf32s.size() == 2;
}

// The speaker label a transcript shows for the span t0..t1: "" when labels do
// not apply, otherwise estimate_diarization_speaker's text.
std::string speaker_label(bool diarize, const std::vector<std::vector<float>>& pcmf32s, int64_t t0, int64_t t1,
                          bool id_only);

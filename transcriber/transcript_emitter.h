// The pieces the transcript writers share: timestamp texts, escaping and
// speaker labels. Each returns text; the writers put it on their stream.
// Pure apart from reading the recognition results; driver's thread.

#ifndef ORLENT_TRANSCRIBER_TRANSCRIPT_EMITTER_H_
#define ORLENT_TRANSCRIBER_TRANSCRIPT_EMITTER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "timestamps.h"
#include "whisper.h"
#include "whisper_params.h"

// The text with every double quote doubled, for a quoted CSV field. Nothing
// else changes: commas and line breaks stay as they are.
std::string csv_escape(const char* text);

// The LRC time "mm:ss.xx" of `t` (10 ms units). Minutes are not carried into
// hours: an hour and two minutes is "62:00.00".
std::string lrc_time(int64_t t);

// The end time (10 ms units) a WebVTT or SubRip cue is written with: `t1`,
// or 10 ms after `t0` when the segment ends where it starts (the library
// gives such segments, for example when -ml splits). Readers of these
// formats refuse a cue whose end is not after its start; 10 ms is the
// smallest step their times carry.
int64_t cue_end(int64_t t0, int64_t t1);

// `text` after its leading spaces and tabs.
const char* skip_leading_blanks(const char* text);

// The speaker label of segment `i`, or "" when labels do not apply (see
// speaker_labels_apply). `id_only` selects "0"/"1"/"?" over "(speaker 0)".
std::string segment_speaker(whisper_context* ctx, int i, const whisper_params& params,
                            const std::vector<std::vector<float>>& pcmf32s, bool id_only);

#endif  // ORLENT_TRANSCRIBER_TRANSCRIPT_EMITTER_H_

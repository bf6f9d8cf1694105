/*
 * Supplies text pieces for the transcript writers, taking segment times from the recognition
 * results where a speaker label needs them.
 */
#include "transcript_emitter.h"

#include <cstdio>

#include "speaker_estimate.h"

// `text` must be a NUL-terminated string. The surrounding quotes are left to the caller.
std::string csv_escape(const char* text) {
  std::string escaped;
  for (const char* c = text; *c != '\0'; c++) {
    if (*c == '"') escaped += '"';
    escaped += *c;
  }
  return escaped;
}

std::string lrc_time(int64_t t) {
  const int64_t msec = t * 10;
  const int64_t min = t / (100 * 60);
  const int64_t rest = msec - min * (1000 * 60);
  const int64_t sec = rest / 1000;
  const int64_t hundredths = (rest - sec * 1000) / 10;

  char buf[16];
  std::snprintf(buf, sizeof(buf), "%02d:%02d.%02d", static_cast<int>(min), static_cast<int>(sec),
                static_cast<int>(hundredths));
  return buf;
}

// Returns a pointer into `text`, not a copy; a text of blanks alone yields its terminating NUL.
const char* skip_leading_blanks(const char* text) {
  while (*text == ' ' || *text == '\t') text++;
  return text;
}

std::string segment_speaker(whisper_context* ctx, int i, const whisper_params& params,
                            const std::vector<std::vector<float>>& pcmf32s, bool id_only) {
  // Tested first, so no segment times are queried when labels do not apply.
  if (!speaker_labels_apply(params.diarize, pcmf32s)) return "";
  return estimate_diarization_speaker(pcmf32s, whisper_full_get_segment_t0(ctx, i),
                                      whisper_full_get_segment_t1(ctx, i), id_only);
}

int64_t cue_end(int64_t t0, int64_t t1) { return t1 <= t0 ? t0 + 1 : t1; }

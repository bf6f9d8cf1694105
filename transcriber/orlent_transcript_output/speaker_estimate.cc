#include "speaker_estimate.h"

#include <cmath>

#include "timestamps.h"
#include "whisper.h"  // WHISPER_SAMPLE_RATE

std::string estimate_diarization_speaker(const std::vector<std::vector<float>>& pcmf32s, int64_t t0, int64_t t1,
                                         bool id_only) {
  const int32_t n_samples = static_cast<int32_t>(pcmf32s[0].size());
  const int32_t is0 = timestamp_to_sample(t0, n_samples, WHISPER_SAMPLE_RATE);
  const int32_t is1 = timestamp_to_sample(t1, n_samples, WHISPER_SAMPLE_RATE);

  double energy0 = 0.0;
  double energy1 = 0.0;
  for (int32_t j = is0; j < is1; j++) {
    energy0 += std::fabs(static_cast<double>(pcmf32s[0][j]));
    energy1 += std::fabs(static_cast<double>(pcmf32s[1][j]));
  }

  std::string speaker;
  if (energy0 > 1.1 * energy1) {
    speaker = "0";
  } else if (energy1 > 1.1 * energy0) {
    speaker = "1";
  } else {
    speaker = "?";
  }
  return id_only ? speaker : "(speaker " + speaker + ")";
}

std::string speaker_label(bool diarize, const std::vector<std::vector<float>>& pcmf32s, int64_t t0, int64_t t1,
                          bool id_only) {
  if (!speaker_labels_apply(diarize, pcmf32s)) return "";
  return estimate_diarization_speaker(pcmf32s, t0, t1, id_only);
}

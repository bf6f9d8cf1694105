#include "mel_filters.h"

#include <algorithm>
#include <cmath>

namespace {

// Slaney's scale: 3 mels per 200 Hz up to 1 kHz, then a constant ratio
// (6.4 over 27 mels).
constexpr double kLinearHzPerMel = 200.0 / 3.0;
constexpr double kBreakHz = 1000.0;
constexpr double kBreakMel = kBreakHz / kLinearHzPerMel;
const double kLogStep = std::log(6.4) / 27.0;

double HzToMel(double hz) {
  if (hz < kBreakHz) return hz / kLinearHzPerMel;
  return kBreakMel + std::log(hz / kBreakHz) / kLogStep;
}

double MelToHz(double mel) {
  if (mel < kBreakMel) return mel * kLinearHzPerMel;
  return kBreakHz * std::exp((mel - kBreakMel) * kLogStep);
}

}  // namespace

MelFilterbank ComputeMelFilterbank(int n_mel, int frame_length, int sample_rate) {
  MelFilterbank bank;
  bank.n_mel = n_mel;
  bank.n_fft = frame_length / 2 + 1;
  bank.data.assign(static_cast<size_t>(bank.n_mel) * bank.n_fft, 0.0f);

  // n_mel + 2 band edges equally spaced in mels between 0 Hz and Nyquist.
  const double top_mel = HzToMel(sample_rate / 2.0);
  std::vector<double> edge_hz(n_mel + 2);
  for (int i = 0; i < n_mel + 2; ++i) {
    edge_hz[i] = MelToHz(top_mel * i / (n_mel + 1));
  }

  for (int m = 0; m < n_mel; ++m) {
    const double lower = edge_hz[m], centre = edge_hz[m + 1], upper = edge_hz[m + 2];
    // Equal area: each triangle integrates to the same value in Hz.
    const double norm = 2.0 / (upper - lower);
    for (int k = 0; k < bank.n_fft; ++k) {
      const double hz = static_cast<double>(k) * sample_rate / frame_length;
      const double rising = (hz - lower) / (centre - lower);
      const double falling = (upper - hz) / (upper - centre);
      const double weight = std::max(0.0, std::min(rising, falling));
      bank.data[static_cast<size_t>(m) * bank.n_fft + k] = static_cast<float>(weight * norm);
    }
  }
  return bank;
}

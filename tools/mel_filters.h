// mel_filters.h: the mel filterbank a Whisper model file carries.
//
// Triangular filters on the Slaney mel scale (linear below 1 kHz,
// logarithmic above), area-normalised, over the bins of a real FFT. The
// library multiplies each power spectrum by these rows to get the mel
// spectrogram, so they must be the filters the model was trained with;
// forged models use the standard ones for 16 kHz audio and a 400-point FFT.
#pragma once

#include <vector>

struct MelFilterbank {
  int n_mel = 0;
  int n_fft = 0;              // number of FFT bins: frame length / 2 + 1
  std::vector<float> data;    // n_mel rows of n_fft weights, row-major
};

// Filters from 0 Hz to sample_rate / 2. Requires n_mel >= 1, frame_length >= 2.
MelFilterbank ComputeMelFilterbank(int n_mel, int frame_length, int sample_rate);

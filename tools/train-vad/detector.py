"""The voice-activity network the recognition library runs, in PyTorch.

The library (src/whisper.cpp, whisper_vad_*) cuts the samples into chunks
of 512 (32 ms; the last one zero-padded) and for each chunk, independently
but for the LSTM's state:
  - pads the chunk by reflection, 64 samples each side (640 samples), and
    takes a 256-point STFT every 128 samples through the file's fixed basis
    (258 rows: 129 Hann-windowed cosines, then 129 negated sines): four
    frames of 129 magnitudes;
  - four convolutions with kernel 3 and padding 1, each followed by a ReLU:
    129->128 stride 1, 128->64 stride 2, 64->64 stride 2, 64->128 stride 1,
    which leave one position of 128 values;
  - one LSTM cell (gates input, forget, cell, output, as PyTorch orders
    them) whose hidden and cell state carry over to the next chunk, reset
    to zero at the start of each detection;
  - a ReLU, a dot product with 128 weights plus a bias, a sigmoid: the
    chunk's speech probability.
Every convolution in ggml runs on its input rounded to float16 (im2col to
f16) with float16 weights, accumulating in float32; the LSTM is float32.
round_half() reproduces that rounding here, in training too (with the
gradient passed straight through), so that the exported file computes what
the network learnt.

Training starts from the STFT magnitudes (features()), which are fixed, so
the data step computes them once; forward() from samples is what the
cross-check and the evaluation run.
"""

import math

import numpy as np
import torch
import torch.nn.functional as F

WINDOW = 512       # samples a probability
PAD = 64           # reflection each side of a chunk
FILTER = 256       # STFT frame
BINS = FILTER // 2 + 1
HOP = 128          # the library strides the STFT by the LSTM's input size
FRAMES = 4         # (512 + 2 * 64 - 256) / 128 + 1
HIDDEN = 128
KERNEL = 3
CONVS = [(BINS, 128, 1), (128, 64, 2), (64, 64, 2), (64, 128, 1)]  # in, out, stride


def round_half(x):
    """x rounded to float16 in value, the gradient untouched."""
    return x + (x.to(torch.float16).to(x.dtype) - x).detach()


def stft_basis():
    """258 x 256 float32, rounded to float16 as the file stores it."""
    n = np.arange(FILTER)
    k = np.arange(BINS)[:, None]
    window = 0.5 - 0.5 * np.cos(2.0 * math.pi * n / FILTER)
    angle = 2.0 * math.pi * k * n / FILTER
    basis = np.concatenate([window * np.cos(angle), -window * np.sin(angle)])
    return basis.astype(np.float16).astype(np.float32)


def chunks(samples):
    """float array -> (n_chunks, 512) float32, the last chunk zero-padded."""
    x = np.asarray(samples, dtype=np.float32)
    n = -(-len(x) // WINDOW)
    out = np.zeros((n, WINDOW), dtype=np.float32)
    out.reshape(-1)[:len(x)] = x
    return out


_BASIS = torch.from_numpy(stft_basis())[:, None, :]


def magnitudes(chunked):
    """(n, 512) float tensor -> (n, 129, 4) STFT magnitudes, as the library
    computes them (its input rounded to float16 first)."""
    x = chunked.to(torch.float32).to(torch.float16).to(torch.float32)[:, None, :]
    padded = F.pad(x, (PAD, PAD), mode="reflect")
    spectrum = F.conv1d(padded, _BASIS, stride=HOP)
    return torch.sqrt(spectrum[:, :BINS] ** 2 + spectrum[:, BINS:] ** 2)


class Detector(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.convs = torch.nn.ModuleList(
            [torch.nn.Conv1d(i, o, KERNEL, stride=s, padding=1) for i, o, s in CONVS])
        self.lstm = torch.nn.LSTM(HIDDEN, HIDDEN, batch_first=True)
        self.out = torch.nn.Linear(HIDDEN, 1)

    def logits(self, mags, state=None):
        """mags: (batch, time, 129, 4) -> (batch, time) logits, and the LSTM
        state after the last chunk."""
        b, t = mags.shape[:2]
        x = mags.reshape(b * t, BINS, FRAMES)
        for conv in self.convs:
            x = F.relu(F.conv1d(round_half(x), round_half(conv.weight), conv.bias,
                                stride=conv.stride, padding=1))
        x = x[:, :, 0].reshape(b, t, HIDDEN)
        h, state = self.lstm(x, state)
        y = F.linear(round_half(F.relu(h)), round_half(self.out.weight), self.out.bias)
        return y[..., 0], state

    def forward(self, samples):
        """One recording's samples (float, [-1, 1]) -> its probabilities, one
        a chunk, from a zero state as the library starts."""
        mags = magnitudes(torch.from_numpy(chunks(samples)))
        with torch.no_grad():
            logits, _ = self.logits(mags[None])
        return torch.sigmoid(logits[0]).numpy()

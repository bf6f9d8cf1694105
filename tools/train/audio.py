"""Sound as the library sees it: its log-mel spectrogram, and where speech is.

log_mel() reproduces the recognition library's front end step by step, so
the model trains on the very features it gets at run time:
  - a 400-point periodic Hann window every 160 samples (10 ms), the first
    frame centred on sample 0 with the 200 samples before it mirrored from
    the start of the audio (sample 0 itself not repeated), zeros after the
    end;
  - the power spectrum through the mel filters the model file carries
    (mel_filterbank(), the same Slaney filters the model forge writes);
  - log10 with a floor of 1e-10, everything clamped to 8 below the file's
    loudest value, then (x + 4) / 4.
Frames after the audio's end hold the clamped floor; the library pads every
window with them, and so does the trainer (padded_window()).
"""

import numpy as np

SAMPLE_RATE = 16000
FRAME = 400
HOP = 160
N_MEL = 80
N_FFT_BINS = FRAME // 2 + 1


def _hz_to_mel(hz):
    linear = 200.0 / 3.0
    brk = 1000.0
    log_step = np.log(6.4) / 27.0
    hz = np.asarray(hz, dtype=np.float64)
    return np.where(hz < brk, hz / linear, brk / linear + np.log(np.maximum(hz, 1e-9) / brk) / log_step)


def _mel_to_hz(mel):
    linear = 200.0 / 3.0
    brk = 1000.0
    log_step = np.log(6.4) / 27.0
    mel = np.asarray(mel, dtype=np.float64)
    return np.where(mel < brk / linear, mel * linear, brk * np.exp((mel - brk / linear) * log_step))


def mel_filterbank(n_mel=N_MEL, frame=FRAME, sample_rate=SAMPLE_RATE):
    """n_mel x (frame/2+1) float32: triangles equally spaced in Slaney mels
    from 0 Hz to Nyquist, each of equal area."""
    top = _hz_to_mel(sample_rate / 2.0)
    edges = _mel_to_hz(top * np.arange(n_mel + 2) / (n_mel + 1))
    hz = np.arange(frame // 2 + 1) * sample_rate / frame
    lower, centre, upper = edges[:-2, None], edges[1:-1, None], edges[2:, None]
    rising = (hz[None, :] - lower) / (centre - lower)
    falling = (upper - hz[None, :]) / (upper - centre)
    weights = np.maximum(0.0, np.minimum(rising, falling)) * (2.0 / (upper - lower))
    return weights.astype(np.float32)


_FILTERS = mel_filterbank()
_HANN = (0.5 * (1.0 - np.cos(2.0 * np.pi * np.arange(FRAME) / FRAME))).astype(np.float64)


def log_mel(samples):
    """samples: float array in [-1, 1] at 16 kHz (at least 201 of them).
    Returns (mel, floor): mel is float32 N_MEL x n_frames covering the audio
    (n_frames = (len + 200) // HOP + 1), floor the value of every frame after it."""
    x = np.asarray(samples, dtype=np.float64)
    n = len(x)
    half = FRAME // 2
    n_frames = (n + half) // HOP + 1  # the frames the library computes
    padded = np.zeros(half + n + half + FRAME, dtype=np.float64)
    padded[:half] = x[1:half + 1][::-1]
    padded[half:half + n] = x
    index = np.arange(n_frames)[:, None] * HOP + np.arange(FRAME)[None, :]
    spectrum = np.fft.rfft(padded[index] * _HANN, axis=1)
    power = spectrum.real ** 2 + spectrum.imag ** 2
    mel = np.log10(np.maximum(power @ _FILTERS.T.astype(np.float64), 1e-10)).T
    top = max(mel.max(), -10.0)  # the library's padding frames are -10
    mel = np.maximum(mel, top - 8.0)
    mel = (mel + 4.0) / 4.0
    floor = (max(-10.0, top - 8.0) + 4.0) / 4.0
    return mel.astype(np.float32), float(floor)


def padded_window(mel, floor, n_frames):
    """The first n_frames frames as the library feeds its encoder: the
    audio's frames, then the floor."""
    out = np.full((mel.shape[0], n_frames), floor, dtype=np.float32)
    k = min(n_frames, mel.shape[1])
    out[:, :k] = mel[:, :k]
    return out


def speech_bounds(samples, threshold_db=-40.0, window=SAMPLE_RATE // 100):
    """(start, end) in seconds of the audio between the first and the last
    10 ms block whose RMS is within threshold_db of the loudest block's;
    None for silence. The scorer measures recordings with this, and the
    synthesiser labels its clips with it, so both mean the same edges."""
    x = np.asarray(samples, dtype=np.float64)
    n_blocks = len(x) // window
    if n_blocks == 0:
        return None
    blocks = x[:n_blocks * window].reshape(n_blocks, window)
    rms = np.sqrt((blocks ** 2).mean(axis=1))
    peak = rms.max()
    if peak <= 1e-6:
        return None
    loud = np.nonzero(rms >= peak * 10 ** (threshold_db / 20.0))[0]
    return loud[0] * window / SAMPLE_RATE, (loud[-1] + 1) * window / SAMPLE_RATE


def read_wav16(path):
    """Mono 16-bit PCM WAV (as sox writes it) to float samples."""
    import wave
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 1:
            raise ValueError(f"{path}: not mono 16-bit")
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
        return data.astype(np.float32) / 32768.0, w.getframerate()


def write_wav16(path, samples_i16, rate=SAMPLE_RATE):
    import wave
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.asarray(samples_i16, dtype="<i2").tobytes())

"""Recording conditions applied to a whole waveform: noise, reverb,
telephone band, 8 kHz and low-bitrate codec round trips, level.

apply() takes float64 samples at int16 scale (16 kHz) and a Condition and
returns samples of the same length. Noise is mixed at an SNR against the
speech's power (measured over its loud 10 ms blocks, so pauses do not
count); babble is other speech, music-like noise is sums of held notes.
sox and ffmpeg do the filters and codecs on the machine's Debian packages.
"""

import os
import subprocess

import numpy as np

import audio

NOISES = ("white", "pink", "babble", "music")


class Condition:
    def __init__(self, noise=None, snr_db=None, reverb=None, telephone=False, narrowband=False,
                 codec=None, bitrate=None, level_dbfs=-6.0):
        self.noise, self.snr_db, self.reverb = noise, snr_db, reverb
        self.telephone, self.narrowband = telephone, narrowband
        self.codec, self.bitrate, self.level_dbfs = codec, bitrate, level_dbfs

    def describe(self):
        return {k: v for k, v in vars(self).items() if v not in (None, False)}


def random_condition(rng):
    """A training condition: about a third clean but for the level."""
    c = Condition(level_dbfs=rng.uniform(-50.0, 0.0) if rng.random() < 0.3 else rng.uniform(-26.0, -1.0))
    if rng.random() < 0.6:
        c.noise = rng.choice(NOISES)
        c.snr_db = rng.uniform(0.0, 30.0)
    if rng.random() < 0.25:
        c.reverb = {"reverberance": rng.randint(20, 90), "room": rng.randint(30, 100),
                    "damping": rng.randint(20, 80), "wet_db": rng.randint(-6, 0)}
    if rng.random() < 0.15:
        c.telephone = True
    elif rng.random() < 0.1:
        c.narrowband = True
    if rng.random() < 0.15:
        c.codec = rng.choice(["mp3", "opus"])
        c.bitrate = rng.choice([8, 12, 16, 24, 32]) if c.codec == "mp3" else rng.choice([6, 8, 12, 16])
    return c


def speech_power(x):
    """Mean power of the 10 ms blocks within 30 dB of the loudest."""
    window = audio.SAMPLE_RATE // 100
    n = len(x) // window
    if n == 0:
        return 0.0
    power = (x[:n * window].reshape(n, window) ** 2).mean(axis=1)
    loud = power[power >= power.max() * 1e-3]
    return float(loud.mean()) if len(loud) else 0.0


def pink(nprng, n):
    """1/f noise by shaping white noise's spectrum."""
    spectrum = np.fft.rfft(nprng.standard_normal(n))
    f = np.arange(len(spectrum), dtype=np.float64)
    f[0] = 1.0
    return np.fft.irfft(spectrum / np.sqrt(f), n)


def music(nprng, n):
    """Held chords of harmonic notes with soft attacks, changing every 0.2-1.5 s."""
    out = np.zeros(n)
    t0 = 0
    while t0 < n:
        length = int(nprng.uniform(0.2, 1.5) * audio.SAMPLE_RATE)
        t = np.arange(min(length, n - t0)) / audio.SAMPLE_RATE
        envelope = np.minimum(1.0, t / 0.02) * np.exp(-t * nprng.uniform(0.5, 4.0))
        for _ in range(nprng.integers(1, 4)):
            f0 = 110.0 * 2 ** (nprng.integers(0, 36) / 12.0)
            for h in range(1, 6):
                if f0 * h < 7500:
                    out[t0:t0 + len(t)] += envelope * np.sin(2 * np.pi * f0 * h * t) / h
        t0 += length
    return out


def babble(nprng, n, speech_pieces):
    """Three to six other utterances laid over each other at random places."""
    out = np.zeros(n)
    if not speech_pieces:
        return pink(nprng, n)
    for _ in range(nprng.integers(3, 7)):
        pos = 0
        while pos < n:
            piece = speech_pieces[nprng.integers(len(speech_pieces))]
            k = min(len(piece), n - pos)
            out[pos:pos + k] += piece[:k] / max(1.0, np.sqrt(speech_power(piece)))
            pos += k + int(nprng.uniform(0.0, 0.5) * audio.SAMPLE_RATE)
    return out


def _sox(x, args, tmpdir):
    src = os.path.join(tmpdir, "cond-in.wav")
    audio.write_wav16(src, np.clip(np.round(x), -32768, 32767).astype(np.int16))
    raw = subprocess.run(["sox", "-q", "-D", src, "-t", "raw", "-e", "signed", "-b", "16", "-c", "1",
                          "-r", str(audio.SAMPLE_RATE), "-", *args], check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<i2").astype(np.float64)


def _codec(x, codec, bitrate, tmpdir):
    src = os.path.join(tmpdir, "cond-in.wav")
    audio.write_wav16(src, np.clip(np.round(x), -32768, 32767).astype(np.int16))
    coded = os.path.join(tmpdir, "cond." + ("mp3" if codec == "mp3" else "ogg"))
    encoder = ["-c:a", "libmp3lame"] if codec == "mp3" else ["-c:a", "libopus", "-application", "voip"]
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", src, *encoder, "-b:a", f"{bitrate}k", coded],
                   check=True, capture_output=True)
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", coded, "-f", "s16le", "-ac", "1",
                          "-ar", str(audio.SAMPLE_RATE), "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<i2").astype(np.float64)


def _fit(y, n):
    """The round trips' output cut or padded to the input's length (codecs
    add a few ms of delay at the start, which is part of their condition)."""
    return y[:n] if len(y) >= n else np.concatenate([y, np.zeros(n - len(y))])


def apply(x, condition, nprng, tmpdir, speech_pieces=()):
    """x at int16 scale with its speech already placed; returns the recording."""
    n = len(x)
    peak = max(np.abs(x).max(), 1.0)
    x = x / peak * 16000.0  # headroom for reverb and noise before the level is set
    if condition.reverb:
        r = condition.reverb
        x = _fit(_sox(x, ["reverb", "-w", str(r["reverberance"]), str(r["damping"]), str(r["room"]), "100", "0",
                          str(r["wet_db"])], tmpdir), n)
    if condition.noise:
        noise = {"white": lambda: nprng.standard_normal(n), "pink": lambda: pink(nprng, n),
                 "music": lambda: music(nprng, n),
                 "babble": lambda: babble(nprng, n, list(speech_pieces))}[condition.noise]()
        gain = np.sqrt(speech_power(x) / max(speech_power(noise), 1e-12) / 10 ** (condition.snr_db / 10.0))
        x = x + noise * gain
    if condition.telephone:
        x = _fit(_sox(x, ["sinc", "300-3400", "rate", "8000", "rate", "16000"], tmpdir), n)
    elif condition.narrowband:
        x = _fit(_sox(x, ["rate", "8000", "rate", "16000"], tmpdir), n)
    if condition.codec:
        x = _fit(_codec(x, condition.codec, condition.bitrate, tmpdir), n)
    peak = max(np.abs(x).max(), 1e-9)
    return x / peak * 32767.0 * 10 ** (condition.level_dbfs / 20.0)

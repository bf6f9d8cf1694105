"""Sounds that are not speech, for the detector to learn to ignore: clicks,
keyboard-like bursts, breathing-level noise, music-like tones and stretches
of steady noise, laid into a recording wherever it falls (speech keeps its
label where one lands on it).

Each maker returns float64 samples at unit peak; scatter() places a random
number of them at levels relative to the recording's speech, so that a
click can be as loud as the voice and a breath is far below it. Tones and
steady noise reuse conditions.music and conditions.pink.
"""

import numpy as np

import audio
import conditions

SR = audio.SAMPLE_RATE


def _unit(x):
    return x / max(np.abs(x).max(), 1e-9)


def click(nprng):
    """A few milliseconds of a decaying resonance: a mouse, a cup, a pen."""
    t = np.arange(int(nprng.uniform(0.003, 0.03) * SR)) / SR
    f = nprng.uniform(800.0, 6000.0)
    return _unit(np.sin(2 * np.pi * f * t) * np.exp(-t * nprng.uniform(150.0, 900.0))
                 + nprng.standard_normal(len(t)) * np.exp(-t * 2000.0))


def keyboard(nprng):
    """A typing run: 3-25 short noise bursts 60-250 ms apart."""
    out = np.zeros(int(nprng.uniform(0.5, 4.0) * SR))
    pos = 0
    for _ in range(nprng.integers(3, 26)):
        n = int(nprng.uniform(0.008, 0.03) * SR)
        if pos + n >= len(out):
            break
        burst = nprng.standard_normal(n) * np.exp(-np.arange(n) / (n / 4))
        out[pos:pos + n] += burst * nprng.uniform(0.4, 1.0)
        pos += int(nprng.uniform(0.06, 0.25) * SR)
    return _unit(out)


def breath(nprng):
    """Low band noise, swelling and fading over 0.3-1.2 s."""
    n = int(nprng.uniform(0.3, 1.2) * SR)
    spectrum = np.fft.rfft(nprng.standard_normal(n))
    f = np.fft.rfftfreq(n, 1.0 / SR)
    centre = nprng.uniform(300.0, 1500.0)
    spectrum *= np.exp(-((f - centre) / (centre * 0.8)) ** 2)
    return _unit(np.fft.irfft(spectrum, n) * np.sin(np.pi * np.arange(n) / n) ** 2)


def tones(nprng):
    return _unit(conditions.music(nprng, int(nprng.uniform(0.5, 6.0) * SR)))


def steady(nprng):
    """A fan, a hum or hiss: 1-20 s of white, pink or humming noise."""
    n = int(nprng.uniform(1.0, 20.0) * SR)
    kind = nprng.integers(3)
    if kind == 0:
        x = nprng.standard_normal(n)
    elif kind == 1:
        x = conditions.pink(nprng, n)
    else:
        t = np.arange(n) / SR
        f0 = nprng.choice([50.0, 60.0, 100.0, 120.0])
        x = sum(np.sin(2 * np.pi * f0 * h * t + nprng.uniform(0, 6.3)) / h for h in range(1, 6))
        x += 0.1 * nprng.standard_normal(n)
    ramp = np.minimum(1.0, np.minimum(np.arange(n), np.arange(n)[::-1]) / (0.05 * SR))
    return _unit(x * ramp)


# name: (maker, level range in dB against the speech's peak, how many a minute)
KINDS = {
    "click": (click, (-30.0, 0.0), 4.0),
    "keyboard": (keyboard, (-35.0, -3.0), 1.0),
    "breath": (breath, (-45.0, -20.0), 2.0),
    "tones": (tones, (-35.0, -6.0), 0.6),
    "steady": (steady, (-50.0, -15.0), 0.6),
}


def scatter(x, nprng, speech_peak, rate=1.0, only=None):
    """x with distractors added at random places; rate scales how many,
    only names the one kind to lay (default all)."""
    x = x.copy()
    minutes = len(x) / SR / 60.0
    for name, (maker, (low, high), per_minute) in KINDS.items():
        if only and name != only:
            continue
        for _ in range(nprng.poisson(per_minute * minutes * rate)):
            d = maker(nprng) * speech_peak * 10 ** (nprng.uniform(low, high) / 20.0)
            if len(d) >= len(x):
                continue
            at = nprng.integers(0, len(x) - len(d))
            x[at:at + len(d)] += d
    return x

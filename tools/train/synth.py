#!/usr/bin/python3
"""Synthesises the held-out sentences as single clips with espeak-ng and sox.

  synth.py --held-out DIR [--seed S]
      one WAV a held-out sentence (vocabulary.HELD_OUT) plus DIR/held_out.jsonl
      with its text and its speech bounds measured on the audio.

The recognition tests hear these clips (recognition_fixtures.py makes them
at build time): a held-out sentence spoken by one of 8 English espeak-ng
voices with one of 13 variants at 125-215 words a minute and pitch 20-80,
trimmed to its speech, scaled to a random level, with 0-0.8 s of silence
before and 0.1-1.5 s after. Clip i depends only on (seed, i). The trainer
itself learns from meetings (meetings.py), which never hold these
sentences.
"""

import argparse
import json
import os
import random
import subprocess
import sys
import tempfile

import numpy as np

import audio
import vocabulary

VOICES = ["en-us", "en-gb", "en-gb-scotland", "en-gb-x-gbclan", "en-gb-x-rp",
          "en-gb-x-gbcwmd", "en-029", "en-us-nyc"]
VARIANTS = ["", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "f1", "f2", "f3", "f4", "f5"]

# Marks in espeak-ng's phoneme mnemonics that are not sounds of their own.
_NOT_PHONEMES = set("',%=_|")


def phoneme_units(mnemonics: str) -> str:
    """espeak-ng -x output as a string of units: one character a unit,
    stress and pause marks dropped, words separated by one space."""
    words = ["".join(c for c in w if c not in _NOT_PHONEMES) for w in mnemonics.split()]
    return " ".join(w for w in words if w)


def speak(text, voice, speed, pitch, tmpdir):
    """int16 samples at 16 kHz and the phoneme units of one utterance."""
    wav = os.path.join(tmpdir, "u.wav")
    spoken = subprocess.run(
        ["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "-x", "-w", wav, "--", text],
        check=True, capture_output=True, text=True)
    raw = subprocess.run(
        ["sox", "-q", "-D", wav, "-t", "raw", "-r", str(audio.SAMPLE_RATE), "-e", "signed",
         "-b", "16", "-c", "1", "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<i2").astype(np.float64), phoneme_units(spoken.stdout)


def make_clip(seed, index, sentences, noise=None, tmpdir=None):
    """Returns (int16 samples, metadata) of the sentences in one voice;
    noise None draws whether light white noise is added."""
    rng = random.Random(f"{seed}:{index}")
    nprng = np.random.default_rng([seed, index])
    voice = rng.choice(VOICES)
    variant = rng.choice(VARIANTS)
    if variant:
        voice += "+" + variant
    speed = rng.randint(125, 215)
    pitch = rng.randint(20, 80)
    level = 10 ** (rng.uniform(-20.0, -1.0) / 20.0)

    pieces, segments, phonemes = [], [], []
    pos = int(rng.uniform(0.0, 0.8) * audio.SAMPLE_RATE)
    pieces.append(np.zeros(pos))
    for k, sentence in enumerate(sentences):
        if k:
            gap = int(rng.uniform(0.3, 3.5) * audio.SAMPLE_RATE)
            pieces.append(np.zeros(gap))
            pos += gap
        samples, units = speak(sentence, voice, speed, pitch, tmpdir)
        start, end = audio.speech_bounds(samples / 32768.0)
        samples = samples[int(start * audio.SAMPLE_RATE):int(end * audio.SAMPLE_RATE)]
        samples = samples / max(np.abs(samples).max(), 1.0) * level * 32767.0
        samples *= 10 ** (rng.uniform(-3.0, 3.0) / 20.0)
        pieces.append(samples)
        segments.append([pos / audio.SAMPLE_RATE, (pos + len(samples)) / audio.SAMPLE_RATE, sentence])
        phonemes.append(units)
        pos += len(samples)
    pieces.append(np.zeros(int(rng.uniform(0.1, 1.5) * audio.SAMPLE_RATE)))
    clip = np.concatenate(pieces)
    if noise is None:
        noise = rng.random() < 0.5
    if noise:
        clip += nprng.standard_normal(len(clip)) * level * 32767.0 * 10 ** (rng.uniform(-60.0, -40.0) / 20.0)
    clip = np.clip(np.round(clip), -32768, 32767).astype(np.int16)
    meta = {"index": index, "voice": voice, "speed": speed, "pitch": pitch,
            "seconds": len(clip) / audio.SAMPLE_RATE, "segments": segments,
            "phonemes": " ".join(phonemes)}
    return clip, meta


def synthesise_held_out(out, seed):
    """Clean (noise-free) clips of the held-out sentences, as WAV files."""
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="orlent-synth-") as tmpdir, \
            open(os.path.join(out, "held_out.jsonl"), "w") as index_file:
        for i, sentence in enumerate(vocabulary.HELD_OUT):
            clip, meta = make_clip(seed, i, sentences=[sentence], noise=False, tmpdir=tmpdir)
            name = f"held_out_{i:03d}.wav"
            audio.write_wav16(os.path.join(out, name), clip)
            meta["wav"] = name
            meta["text"] = sentence
            meta["bounds"] = audio.speech_bounds(clip / 32768.0)
            index_file.write(json.dumps(meta) + "\n")
    print(f"synth: {len(vocabulary.HELD_OUT)} held-out clips in {out}", flush=True)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--held-out", required=True, help="held-out set directory")
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args()
    synthesise_held_out(a.held_out, a.seed + 1_000_000)


if __name__ == "__main__":
    sys.exit(main())

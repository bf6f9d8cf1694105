#!/usr/bin/python3
"""Synthesises the detector's evaluation recordings, in voices and sentences
it never heard in training.

  evaluation_sets.py DIR [--seed S] [--clips N]

DIR/clips/: N recordings of 2-3 held-out sentences (vocabulary.HELD_OUT)
spoken by the held-out voices (voices.held_out_voices: flite's awb,
festival's ked, espeak-ng's Andy and anika variants; not awb_time, see
_voices) with pauses of 0.5-4 s,
each under one condition in turn (CONDITIONS: white, pink, babble and
music-like noise at 5-10 dB SNR, reverb, telephone band, -45 dBFS), with
clicks, typing and breathing laid over it.
DIR/meeting/: one meeting of all 60 held-out sentences in those voices,
about 7 minutes, pauses of 0.4-3 s between most sentences and 5-15 s or
20-30 s after some, and steady noise at -35 dBFS in four of the long
pauses (distractors.steady draws hiss, pink noise or hum; with seed 1 all
four came out mains hum, at 50, 60, 60 and 100 Hz).

Each directory has set.jsonl: a line a recording with its WAV, its
utterances' bounds (the labels, as in training), its sentences' bounds and,
for the meeting, where the noise lies.
"""

import argparse
import json
import os
import random
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "train"))

import numpy as np  # noqa: E402

import audio  # noqa: E402
import conditions  # noqa: E402
import distractors  # noqa: E402
import meetings  # noqa: E402
import vocabulary  # noqa: E402
import voices  # noqa: E402

C = conditions.Condition
CONDITIONS = {
    "white-10db": C(noise="white", snr_db=10.0, level_dbfs=-6.0),
    "pink-5db": C(noise="pink", snr_db=5.0, level_dbfs=-6.0),
    "babble-10db": C(noise="babble", snr_db=10.0, level_dbfs=-6.0),
    "music-10db": C(noise="music", snr_db=10.0, level_dbfs=-6.0),
    "reverb": C(reverb={"reverberance": 70, "room": 90, "damping": 40, "wet_db": 0}, level_dbfs=-6.0),
    "telephone": C(telephone=True, noise="pink", snr_db=20.0, level_dbfs=-6.0),
    "quiet-45dbfs": C(noise="white", snr_db=30.0, level_dbfs=-45.0),
}
SR = audio.SAMPLE_RATE


def _voices(rng):
    """The held-out voices, awb always in his general build: flite's awb_time
    is a limited-domain voice that speaks clock times only, and turns any
    other sentence into a fraction of a second of scraps."""
    held_out = voices.held_out_voices(rng)
    for v in held_out:
        if v.name == "awb_time":
            v.name = "awb"
    return held_out


def _line(name, x, meta, **extra):
    return {"wav": name, "seconds": round(len(x) / SR, 3), "utterances": meta["utterances"],
            "sentences": [[s["start"], s["end"], s["text"]] for s in meta["sentences"]], **extra}


def _write(directory, lines, name, x):
    audio.write_wav16(os.path.join(directory, name), np.clip(np.round(x * 32768.0), -32768, 32767).astype(np.int16))
    with open(os.path.join(directory, "set.jsonl"), "w") as f:
        f.writelines(json.dumps(line) + "\n" for line in lines)


def make(out, seed, n_clips):
    rng = random.Random(f"vad-evaluation:{seed}")
    nprng = np.random.default_rng([seed, 2929])
    phonemes = voices.word_phonemes(vocabulary.WORDS + vocabulary.DIGITS)
    variants = voices.espeak_variants()
    sentences = list(vocabulary.HELD_OUT)
    with tempfile.TemporaryDirectory(prefix="orlent-vad-eval-") as tmpdir:
        d = os.path.join(out, "clips")
        os.makedirs(d, exist_ok=True)
        lines = []
        names = list(CONDITIONS)
        for i in range(n_clips):
            condition = names[i % len(names)]
            picked = [sentences[(3 * i + k) % len(sentences)] for k in range(rng.randint(2, 3))]
            recording, meta = meetings.make_meeting(
                seed, 50_000 + i, tmpdir, phonemes, variants, sentences=picked,
                speakers=[_voices(rng)[i % 4]], gaps=[rng.uniform(0.5, 4.0) for _ in picked],
                condition=CONDITIONS[condition], lead=rng.uniform(0.5, 2.0))
            x = recording / 32768.0
            x = distractors.scatter(x, nprng, np.abs(x).max(), rate=0.5)
            name = f"clip-{i:03d}.wav"
            lines.append(_line(name, x, meta, condition=condition))
            _write(d, lines, name, x)
        print(f"evaluation_sets: {n_clips} clips", flush=True)

        d = os.path.join(out, "meeting")
        os.makedirs(d, exist_ok=True)
        gaps = []
        for k in range(len(sentences) - 1):
            r = rng.random()
            gaps.append(rng.uniform(20.0, 30.0) if k % 12 == 5 else rng.uniform(5.0, 15.0) if r < 0.15
                        else rng.uniform(0.4, 3.0))
        recording, meta = meetings.make_meeting(seed, 60_000, tmpdir, phonemes, variants, sentences=sentences,
                                                speakers=_voices(rng), gaps=gaps,
                                                condition=C(level_dbfs=-6.0), lead=2.0)
        x = recording / 32768.0
        # Steady noise inside four of the longest pauses, 1 s clear of speech.
        spans = meta["utterances"]
        pauses = sorted(((b[0] - a[1], a[1], b[0]) for a, b in zip(spans, spans[1:])), reverse=True)[:4]
        noise = []
        for _, start, end in pauses:
            a, b = int((start + 1.0) * SR), int((end - 1.0) * SR)
            burst = distractors.steady(nprng)
            burst = np.resize(burst, b - a) * 10 ** (-35.0 / 20.0)
            x[a:b] += burst
            noise.append([round(a / SR, 3), round(b / SR, 3)])
        _write(d, [_line("meeting.wav", x, meta, noise=noise)], "meeting.wav", x)
        print(f"evaluation_sets: meeting of {len(x) / SR:.1f} s, {len(meta['sentences'])} sentences", flush=True)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("out")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--clips", type=int, default=42)
    a = p.parse_args()
    make(a.out, a.seed + 1_000_000, a.clips)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""The evaluation sets: recordings no training step saw, one directory each.

  evalsets.py DIR [--seed S] [--clips N]

Every set holds WAV files and set.jsonl, one line a recording: its file,
each sentence's text and speech bounds (where the synthesiser placed the
trimmed speech), and the voices. All speak the held-out sentences
(vocabulary.HELD_OUT), which no training meeting contains.

  meeting          every held-out sentence in one recording of 5+ minutes:
                   4 training voices (no foreign accents) taking turns,
                   pauses 0.3-10 s, clean
  training-voices  one held-out sentence a recording, training voices
                   (accents included)
  held-out-voices  the same in the voices kept out of training (a flite
                   voice, a festival voice, two espeak-ng variants)
  white-10db, pink-10db, babble-10db, reverb, telephone, quiet-45dbfs
                   the same in English training voices, under that condition
  after-silence    one sentence after 10 s of silence (English voices)
  held-out-clips   the recognition tests' 60 held-out clips (synth.py
                   --held-out, the same seed): what the committed clip
                   model was made for, which a new model must keep
"""

import argparse
import json
import os
import random
import sys
import tempfile

import numpy as np

import audio
import conditions
import meetings
import synth
import vocabulary
import voices

CLEAN = conditions.Condition(level_dbfs=-6.0)
CONDITIONS = {
    "white-10db": conditions.Condition(noise="white", snr_db=10.0, level_dbfs=-6.0),
    "pink-10db": conditions.Condition(noise="pink", snr_db=10.0, level_dbfs=-6.0),
    "babble-10db": conditions.Condition(noise="babble", snr_db=10.0, level_dbfs=-6.0),
    "reverb": conditions.Condition(reverb={"reverberance": 60, "room": 80, "damping": 50, "wet_db": 0},
                                   level_dbfs=-6.0),
    "telephone": conditions.Condition(telephone=True, level_dbfs=-6.0),
    "quiet-45dbfs": conditions.Condition(level_dbfs=-45.0),
}


def _write(directory, name, recording, meta, lines):
    audio.write_wav16(os.path.join(directory, name), np.clip(np.round(recording), -32768, 32767).astype(np.int16))
    lines.append({"wav": name, "seconds": meta["seconds"],
                  "voices": [voices.Voice(**v).label() for v in meta["speakers"]],
                  "sentences": [{"text": s["text"], "bounds": [s["start"], s["end"]]} for s in meta["sentences"]]})


def _save(directory, lines):
    with open(os.path.join(directory, "set.jsonl"), "w") as f:
        for line in lines:
            f.write(json.dumps(line) + "\n")


def held_out_clips(directory, seed):
    """synth.py's held-out clips as a set."""
    synth.synthesise_held_out(directory, seed)
    with open(os.path.join(directory, "held_out.jsonl")) as f:
        clips = [json.loads(line) for line in f]
    _save(directory, [{"wav": c["wav"], "seconds": c["seconds"], "voices": [c["voice"]],
                       "sentences": [{"text": c["text"], "bounds": c["bounds"]}]} for c in clips])


def make(out, seed, n_clips, clip_seed):
    rng = random.Random(f"evaluation:{seed}")
    phonemes = voices.word_phonemes(vocabulary.WORDS + vocabulary.DIGITS)
    variants = voices.espeak_variants()
    sentences = list(vocabulary.HELD_OUT)
    with tempfile.TemporaryDirectory(prefix="orlent-evalsets-") as tmpdir:
        def clip(index, sentence, speaker, condition, lead=None):
            return meetings.make_meeting(seed, index, tmpdir, phonemes, variants, sentences=[sentence],
                                         speakers=[speaker], condition=condition,
                                         lead=lead if lead is not None else rng.uniform(0.3, 1.0))

        d = os.path.join(out, "meeting")
        os.makedirs(d, exist_ok=True)
        speakers = [voices.training_voice(rng, variants, accents=False) for _ in range(4)]
        for v in speakers:  # ordinary rates: the table's meeting, not a stress test
            v.wpm = rng.randint(130, 200)
        gaps = [rng.uniform(0.3, 10.0) if rng.random() < 0.3 else rng.uniform(0.3, 3.0)
                for _ in range(len(sentences) - 1)]
        recording, meta = meetings.make_meeting(seed, 10_000, tmpdir, phonemes, variants, sentences=sentences,
                                                speakers=speakers, gaps=gaps, condition=CLEAN, lead=1.0)
        lines = []
        _write(d, "meeting.wav", recording, meta, lines)
        _save(d, lines)
        print(f"evalsets: meeting {meta['seconds']:.1f} s, {len(sentences)} sentences", flush=True)

        sets = {"training-voices": (CLEAN, None), "held-out-voices": (CLEAN, voices.held_out_voices(rng))}
        sets.update({name: (c, None) for name, c in CONDITIONS.items()})
        for n, (name, (condition, fixed_voices)) in enumerate(sets.items()):
            d = os.path.join(out, name)
            os.makedirs(d, exist_ok=True)
            lines = []
            for i in range(n_clips):
                # The conditions' sets and the silence test in English voices:
                # their figures are about the condition, not an accent.
                speaker = fixed_voices[i % len(fixed_voices)] if fixed_voices else \
                    voices.training_voice(rng, variants, accents=name == "training-voices")
                if not fixed_voices:
                    speaker.wpm = rng.randint(120, 210)
                recording, meta = clip(20_000 + 1000 * n + i, sentences[i % len(sentences)], speaker, condition)
                _write(d, f"{name}-{i:03d}.wav", recording, meta, lines)
            _save(d, lines)
            print(f"evalsets: {name} {len(lines)} recordings", flush=True)

        d = os.path.join(out, "after-silence")
        os.makedirs(d, exist_ok=True)
        lines = []
        for i in range(5):
            speaker = voices.training_voice(rng, variants, accents=False)
            speaker.wpm = rng.randint(130, 200)
            recording, meta = clip(30_000 + i, sentences[(7 * i + 3) % len(sentences)], speaker, CLEAN, lead=10.0)
            _write(d, f"after-silence-{i:03d}.wav", recording, meta, lines)
        _save(d, lines)
        print(f"evalsets: after-silence {len(lines)} recordings", flush=True)
    held_out_clips(os.path.join(out, "held-out-clips"), clip_seed)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("dir")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--clips", type=int, default=24, help="recordings in each set of single sentences")
    a = p.parse_args()
    make(a.dir, a.seed + 2_000_000, a.clips, a.seed + 1_000_000)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""The speech the recognition tests hear, made at build time.

  recognition_fixtures.py DIR [--seed S]

Writes into DIR:
  held-out/           synth.py --held-out's clips: a WAV for each held-out
                      sentence and held_out.jsonl (text, speech bounds)
  yes-N.wav, no-N.wav the single words, one voice each N
  two-sentences.wav   two held-out sentences in one voice with 3 s of
                      silence between their speech
  clips.json          the texts of the last two kinds, and for the two
                      sentences each one's speech bounds measured on the
                      audio (audio.speech_bounds, as for the held-out clips)

Needs espeak-ng, sox and NumPy, not PyTorch. A given espeak-ng writes the
same bytes every time: the tests hear the same audio on every machine with
the same Debian packages.
"""

import argparse
import json
import os
import sys
import tempfile

import numpy as np

import audio
import synth
import vocabulary

# Voices from the training set's list, each with a speed and pitch.
WORD_VOICES = [("en-us", 160, 50), ("en-gb-x-rp+f2", 140, 65)]
PAIR_VOICE = ("en-gb", 165, 45)
PAIR = (vocabulary.HELD_OUT[3], vocabulary.HELD_OUT[5])
SILENCE_BETWEEN = 3.0


def spoken(text, voice, tmpdir):
    """The utterance trimmed to its speech, as float samples at int16 scale."""
    name, speed, pitch = voice
    samples, _ = synth.speak(text, name, speed, pitch, tmpdir)
    start, end = audio.speech_bounds(samples / 32768.0)
    return samples[int(start * audio.SAMPLE_RATE):int(end * audio.SAMPLE_RATE)]


def silence(seconds):
    return np.zeros(int(round(seconds * audio.SAMPLE_RATE)))


def write(path, samples):
    audio.write_wav16(path, np.clip(np.round(samples), -32768, 32767).astype(np.int16))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("dir")
    p.add_argument("--seed", type=int, default=1, help="run.sh's seed: the held-out clips' voices")
    a = p.parse_args()
    os.makedirs(a.dir, exist_ok=True)
    # The held-out set exactly as run.sh makes it for the trainer's scorer.
    synth.synthesise_held_out(os.path.join(a.dir, "held-out"), a.seed + 1_000_000)

    index = {"words": [], "two_sentences": {}}
    with tempfile.TemporaryDirectory(prefix="orlent-fixtures-") as tmpdir:
        for word in ("yes", "no"):
            for n, voice in enumerate(WORD_VOICES, 1):
                name = f"{word}-{n}.wav"
                write(os.path.join(a.dir, name), np.concatenate([silence(0.5), spoken(word, voice, tmpdir),
                                                                 silence(0.5)]))
                index["words"].append({"wav": name, "text": word})

        first, second = (spoken(s, PAIR_VOICE, tmpdir) for s in PAIR)
        clip = np.concatenate([silence(0.5), first, silence(SILENCE_BETWEEN), second, silence(0.8)])
        # Each sentence's bounds measured on its half of the clip, split in
        # the middle of the silence.
        middle = len(silence(0.5)) + len(first) + len(silence(SILENCE_BETWEEN)) // 2
        first_bounds = audio.speech_bounds(clip[:middle] / 32768.0)
        second_bounds = [middle / audio.SAMPLE_RATE + t for t in audio.speech_bounds(clip[middle:] / 32768.0)]
        write(os.path.join(a.dir, "two-sentences.wav"), clip)
        index["two_sentences"] = {"wav": "two-sentences.wav", "sentences": [
            {"text": PAIR[0], "bounds": [round(t, 4) for t in first_bounds]},
            {"text": PAIR[1], "bounds": [round(t, 4) for t in second_bounds]}]}

    with open(os.path.join(a.dir, "clips.json"), "w") as f:
        json.dump(index, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    sys.exit(main())

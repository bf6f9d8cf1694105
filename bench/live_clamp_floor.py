#!/usr/bin/python3
"""How often a live run's clamp level changes a word or a time.

  bench/live_clamp_floor.py BUILD_DIR [MEETINGS]

The library clamps the spectrogram to 8 below the loudest value of the whole
input. A live run (--live) knows only the loudest value so far, so when the
loudest moment comes after the first 30-second window, its windows before it
are clamped lower than a run on the whole file clamps them (when the input
has all arrived before the first window is recognised, as from a file, the
live run clamps as the whole-file run does). This script makes MEETINGS (12)
recordings of held-out speech (build/recognition, made for the recognition
tests) of about 80 s in which one sentence after the first window is louder
than everything before it (by 6 to 20 dB), transcribes each whole and live,
piped in at eight times real time (the trained model, default options, two
threads, -ojf), and counts the segments whose text or times differ, and the
word errors of the live text against the whole-file text.

Not a test: it prints figures for the README.
"""

import json
import os
import subprocess
import sys
import tempfile

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tools", "train"))
import audio  # noqa: E402
import wer  # noqa: E402


def transcribe(build, wav, out, live):
    args = [os.path.join(build, "bin", "orlent-whisper"), "-m", os.path.join(build, "models", "trained-en.bin"),
            "-t", "2", "-np", "-ojf", "-of", out]
    if live:
        # Eight times real time (16-bit mono at 16 kHz): the input is still
        # arriving when the first window is recognised. (Input that has all
        # arrived by then, as from a file, is clamped as a whole file is.)
        feeder = subprocess.Popen([os.path.join(build, "bin", "orlent-pipe-feeder"), "--rate", str(8 * 32000),
                                   "--max-piece", "20000", wav], stdout=subprocess.PIPE)
        subprocess.run(args + ["--live", "-"], stdin=feeder.stdout, stdout=subprocess.DEVNULL, check=True)
        feeder.stdout.close()
        if feeder.wait() != 0:
            raise RuntimeError("the feeder failed")
    else:
        subprocess.run(args + [wav], stdout=subprocess.DEVNULL, check=True)
    with open(out + ".json") as f:
        return [(s["offsets"]["from"], s["offsets"]["to"], s["text"]) for s in json.load(f)["transcription"]]


def main():
    build = sys.argv[1]
    meetings = int(sys.argv[2]) if len(sys.argv) > 2 else 12
    held_out = os.path.join(build, "recognition", "held-out")
    clips = sorted(os.path.join(held_out, n) for n in os.listdir(held_out) if n.endswith(".wav"))
    rng = np.random.default_rng(1)
    segments = differing_segments = differing_text = differing_times = 0
    words = errors = 0
    affected = 0
    with tempfile.TemporaryDirectory(prefix="orlent-clamp-") as tmp:
        for m in range(meetings):
            chosen = rng.choice(len(clips), size=18, replace=False)
            parts = []
            for i in chosen:
                samples, _ = audio.read_wav16(clips[i])
                parts.append(np.asarray(samples, dtype=np.float64))
            # Everything at a quarter, one sentence after the first 30 s louder by 6 to 20 dB.
            level = 0.25 * np.ones(len(parts))
            starts = np.cumsum([0] + [len(p) + audio.SAMPLE_RATE for p in parts])[:-1]
            late = [k for k in range(len(parts)) if starts[k] > 32 * audio.SAMPLE_RATE]
            loud = late[rng.integers(len(late))]
            level[loud] = 0.25 * 10 ** (rng.uniform(6, 20) / 20)
            meeting = np.concatenate([np.concatenate([p * g, np.zeros(audio.SAMPLE_RATE)])
                                      for p, g in zip(parts, level)])
            meeting = meeting / max(1.0, np.abs(meeting).max())
            wav = os.path.join(tmp, f"meeting{m}.wav")
            audio.write_wav16(wav, np.round(meeting * 32767).astype(np.int16))

            whole = transcribe(build, wav, os.path.join(tmp, "whole"), False)
            taken_live = transcribe(build, wav, os.path.join(tmp, "live"), True)
            text_whole = " ".join(s[2] for s in whole)
            text_live = " ".join(s[2] for s in taken_live)
            e, n = wer.word_errors(text_whole, text_live)
            words += n
            errors += e
            segments += len(whole)
            diff = sum(1 for a, b in zip(whole, taken_live) if a != b) + abs(len(whole) - len(taken_live))
            differing_segments += diff
            differing_text += sum(1 for a, b in zip(whole, taken_live) if a[2] != b[2])
            differing_times += sum(1 for a, b in zip(whole, taken_live) if a[:2] != b[:2])
            affected += diff > 0
            print(f"meeting {m}: loud sentence {loud} at {starts[loud] / audio.SAMPLE_RATE:.1f} s, "
                  f"{level[loud] / 0.25:.1f}x; {len(whole)} segments, {diff} differ, "
                  f"{e} word errors in {n} words", flush=True)
    print(f"{affected} of {meetings} meetings differ; {differing_segments} of {segments} segments "
          f"({differing_text} in text, {differing_times} in times); live text against whole-file text: "
          f"{errors} word errors in {words} words ({100.0 * errors / max(1, words):.1f} %)")


if __name__ == "__main__":
    main()

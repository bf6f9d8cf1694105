#!/usr/bin/python3
"""Compares detector files on fresh recordings of the training kind, through
the library, to choose among candidates without looking at the evaluation
sets.

  validate.py --build BUILD_DIR --out DIR [--recordings N] [--seed S] [--hard F]
              FILE.bin ...

Synthesises N recordings as recordings.py does (default 60), at indices
no training run reaches (from 1,000,000), once into DIR, and prints for
each file: the chunk-level ROC-AUC, the median offset and onset error of
its segments against the utterances (library's default options), the
utterances with more than 60 ms outside every segment, and the segments
that touch no speech.
"""

import argparse
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "train"))

import numpy as np  # noqa: E402

import audio  # noqa: E402
import library  # noqa: E402
import metrics  # noqa: E402
import recordings  # noqa: E402
import vocabulary  # noqa: E402
import voices  # noqa: E402

FIRST = 1_000_000


def synthesise(out, n, seed, hard):
    os.makedirs(out, exist_ok=True)
    listing = os.path.join(out, "set.jsonl")
    if os.path.exists(listing):
        return
    phonemes = voices.word_phonemes(vocabulary.WORDS + vocabulary.DIGITS)
    variants = voices.espeak_variants()
    lines = []
    with tempfile.TemporaryDirectory(prefix="orlent-vad-val-") as tmpdir:
        for i in range(FIRST, FIRST + n):
            x, utterances, _ = recordings.make_recording(seed, i, tmpdir, phonemes, variants, hard)
            x = np.clip(x / max(np.abs(x).max(), 1e-9) * 0.5, -1.0, 1.0)
            name = f"{i}.wav"
            audio.write_wav16(os.path.join(out, name), np.round(x * 32767.0).astype(np.int16))
            lines.append({"wav": name, "utterances": utterances})
    with open(listing, "w") as f:
        f.writelines(json.dumps(line) + "\n" for line in lines)


def figures(lib, model, out):
    scores, truth, errors, outside, in_pause = [], [], [], 0, 0
    with open(os.path.join(out, "set.jsonl")) as f:
        lines = [json.loads(line) for line in f]
    for line in lines:
        x, _ = audio.read_wav16(os.path.join(out, line["wav"]))
        probs, segments = lib.detect(model, x)
        scores.append(probs)
        truth.append(metrics.chunk_labels(len(x), line["utterances"]))
        errors += metrics.edges(segments, line["utterances"])
        outside += sum(1 for u in line["utterances"] if metrics.uncovered(segments, *u) > 0.06)
        in_pause += len(metrics.in_pauses(segments, line["utterances"]))
    onsets = [e[0] for e in errors if e[0] is not None]
    offsets = [e[1] for e in errors if e[1] is not None]
    return {"roc_auc": round(metrics.roc_auc(np.concatenate(scores), np.concatenate(truth)), 4),
            "onset_median_abs_ms": round(float(np.median(np.abs(onsets))) * 1000.0, 1),
            "offset_median_signed_ms": round(float(np.median(offsets)) * 1000.0, 1),
            "utterances": len(errors), "utterances_outside_60ms": outside, "segments_in_pauses": in_pause}


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--recordings", type=int, default=60)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--hard", type=float, default=0.5)
    p.add_argument("models", nargs="+")
    a = p.parse_args()
    synthesise(a.out, a.recordings, a.seed, a.hard)
    lib = library.Library(a.build)
    for model in a.models:
        print(json.dumps({"model": model, **figures(lib, model, a.out)}), flush=True)


if __name__ == "__main__":
    sys.exit(main())

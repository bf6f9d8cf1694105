#!/usr/bin/python3
"""Fails when the library's probabilities for a written detector differ from
the checkpoint's in PyTorch.

  crosscheck.py --checkpoint CK --model FILE.bin --set DIR --build BUILD_DIR
                [--limit N] [--tolerance T]

For the first N recordings of DIR/set.jsonl, the library (libwhisper.so,
whisper_vad_detect_speech from a zero state) and detector.Detector (float32
with the library's float16 rounding) each give a probability per chunk;
every one must agree within T (default 0.001). Exit status 1 otherwise.
The PyTorch side rounds as the library does, so what is left is the order
of float32 sums and the library's own tanh and exp.
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "train"))

import numpy as np  # noqa: E402

import audio  # noqa: E402
import library  # noqa: E402
import write_detector  # noqa: E402


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--checkpoint", required=True)
    p.add_argument("--model", required=True)
    p.add_argument("--set", required=True)
    p.add_argument("--build", required=True)
    p.add_argument("--limit", type=int, default=8)
    p.add_argument("--tolerance", type=float, default=0.001)
    a = p.parse_args()
    model = write_detector.load(a.checkpoint)
    lib = library.Library(a.build)
    with open(os.path.join(a.set, "set.jsonl")) as f:
        lines = [json.loads(line) for line in f][:a.limit]
    worst, chunks = 0.0, 0
    for line in lines:
        samples, _ = audio.read_wav16(os.path.join(a.set, line["wav"]))
        ours = model(samples)
        theirs, _ = lib.detect(a.model, samples)
        if len(ours) != len(theirs):
            print(f"crosscheck: {line['wav']}: {len(theirs)} probabilities from the library, {len(ours)} ours")
            return 1
        diff = float(np.abs(ours - theirs).max())
        worst, chunks = max(worst, diff), chunks + len(ours)
        print(f"crosscheck: {line['wav']}: {len(ours)} chunks, largest difference {diff:.2e}", flush=True)
    verdict = "agree" if worst <= a.tolerance else "DIFFER"
    print(f"crosscheck: {len(lines)} recordings, {chunks} chunks: library and PyTorch {verdict} "
          f"(largest difference {worst:.2e}, tolerance {a.tolerance})")
    return 0 if worst <= a.tolerance else 1


if __name__ == "__main__":
    sys.exit(main())

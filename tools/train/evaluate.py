#!/usr/bin/python3
"""Scores a model file through the built program on the held-out clips.

  evaluate.py --model MODEL.bin --held-out DIR [--binary build/bin/orlent-whisper]
              [--threads 2] [--limit N] [-- EXTRA PROGRAM OPTIONS]

Runs the program on every clip synth.py --held-out wrote (default options
unless extra ones follow "--"), reads the JSON transcript it writes, and
prints per clip the reference, the transcript and the segment times, then
the word error rate over all clips and the segment-time errors: the first
segment's start against the speech start measured on the audio, the last
segment's end against the speech end (median, largest, share within
0.3 s). These are the measurements the recognition tests make.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

from wer import word_errors


def transcribe(binary, model, wav, threads, extra, workdir):
    base = os.path.join(workdir, os.path.splitext(os.path.basename(wav))[0])
    run = subprocess.run([binary, "-m", model, "-t", str(threads), "-np", "-oj", "-of", base, *extra, wav],
                         capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(f"{binary} exited {run.returncode} on {wav}: {run.stderr[-2000:]}")
    with open(base + ".json") as f:
        doc = json.load(f)
    return [(s["offsets"]["from"] / 1000.0, s["offsets"]["to"] / 1000.0, s["text"].strip())
            for s in doc["transcription"]]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--model", required=True)
    p.add_argument("--held-out", required=True)
    p.add_argument("--binary", default=os.path.join(here, "..", "..", "build", "bin", "orlent-whisper"))
    p.add_argument("--threads", type=int, default=2)
    p.add_argument("--limit", type=int, default=0, help="first N clips only")
    p.add_argument("--summary", help="write the figures as JSON here")
    p.add_argument("extra", nargs="*", help="program options after --")
    a = p.parse_args()

    with open(os.path.join(a.held_out, "held_out.jsonl")) as f:
        clips = [json.loads(line) for line in f]
    if a.limit:
        clips = clips[:a.limit]
    errors = words = 0
    start_errors, end_errors = [], []
    with tempfile.TemporaryDirectory(prefix="orlent-eval-") as workdir:
        for clip in clips:
            segments = transcribe(a.binary, a.model, os.path.join(a.held_out, clip["wav"]),
                                  a.threads, a.extra, workdir)
            hypothesis = " ".join(s[2] for s in segments)
            e, n = word_errors(clip["text"], hypothesis)
            errors += e
            words += n
            times = " ".join(f"[{s[0]:.2f}-{s[1]:.2f}]" for s in segments)
            line = f"{clip['wav']}: {e}/{n} errors | {clip['text']} | {hypothesis} | speech " \
                   f"{clip['bounds'][0]:.2f}-{clip['bounds'][1]:.2f} segments {times}"
            if segments:
                start_errors.append(abs(segments[0][0] - clip["bounds"][0]))
                end_errors.append(abs(segments[-1][1] - clip["bounds"][1]))
            print(line, flush=True)

    def spread(values):
        if not values:
            return {"median": None, "max": None, "within_0.3s": 0.0}
        return {"median": round(statistics.median(values), 3), "max": round(max(values), 3),
                "within_0.3s": round(sum(v <= 0.3 for v in values) / len(values), 3)}

    summary = {"clips": len(clips), "wer": round(errors / max(1, words), 4),
               "no_segments": len(clips) - len(start_errors),
               "start_error_s": spread(start_errors), "end_error_s": spread(end_errors),
               "options": a.extra}
    print("evaluate: " + json.dumps(summary), flush=True)
    if a.summary:
        with open(a.summary, "w") as f:
            json.dump(summary, f, indent=1)


if __name__ == "__main__":
    sys.exit(main())

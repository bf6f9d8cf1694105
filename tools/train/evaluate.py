#!/usr/bin/python3
"""Scores a model file through the built program on the evaluation sets.

  evaluate.py --model MODEL.bin --sets DIR [--binary build/bin/orlent-whisper]
              [--threads 2] [--only SET,...] [--summary evaluation.json]
              [-- EXTRA PROGRAM OPTIONS]

Runs the program (default options unless extra ones follow "--") on every
recording of every set evalsets.py wrote, reads the JSON transcript, and
prints per recording what was said beside what was heard with the segment
times. Per set it reports:
  wer                     word errors over all the set's words
  sentences_missed        sentences with no segment over them
  segments_in_silence     segments lying wholly in a pause longer than 1 s
                          (0.2 s away from any speech), and their words
  start_error_s           per sentence, the nearest start of a segment over
                          it against its speech start: median, largest,
                          share within 0.3 s
  end_error_s             the same for segment ends
and for sets of several voices the word error rate per voice.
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


def spread(values):
    if not values:
        return {"median": None, "max": None, "within_0.3s": None}
    return {"median": round(statistics.median(values), 3), "max": round(max(values), 3),
            "within_0.3s": round(sum(v <= 0.3 for v in values) / len(values), 3)}


def score_recording(record, segments):
    """This recording's figures: errors, words, per-sentence edge errors,
    sentences missed, segments and words in silence."""
    reference = " ".join(s["text"] for s in record["sentences"])
    hypothesis = " ".join(text for _, _, text in segments)
    errors, words = word_errors(reference, hypothesis)
    starts, ends, missed = [], [], 0
    for s in record["sentences"]:
        a, b = s["bounds"]
        over = [seg for seg in segments if seg[0] < b and seg[1] > a]
        if not over:
            missed += 1
            continue
        starts.append(min(abs(seg[0] - a) for seg in over))
        ends.append(min(abs(seg[1] - b) for seg in over))
    speech = sorted(s["bounds"] for s in record["sentences"])
    pauses = [(b0, a1) for (_, b0), (a1, _) in zip([(0.0, 0.0)] + speech, speech + [(record["seconds"], 0.0)])
              if a1 - b0 > 1.0]
    in_silence = [seg for seg in segments
                  if any(p0 + 0.2 <= seg[0] and seg[1] <= p1 - 0.2 for p0, p1 in pauses)]
    return {"errors": errors, "words": words, "starts": starts, "ends": ends, "missed": missed,
            "in_silence": in_silence, "hypothesis": hypothesis, "reference": reference}


def evaluate_set(a, name, workdir):
    directory = os.path.join(a.sets, name)
    with open(os.path.join(directory, "set.jsonl")) as f:
        records = [json.loads(line) for line in f]
    errors = words = missed = sentences = 0
    starts, ends, in_silence, per_voice = [], [], [], {}
    for record in records:
        segments = transcribe(a.binary, a.model, os.path.join(directory, record["wav"]), a.threads, a.extra,
                              workdir)
        r = score_recording(record, segments)
        errors += r["errors"]
        words += r["words"]
        missed += r["missed"]
        sentences += len(record["sentences"])
        starts += r["starts"]
        ends += r["ends"]
        in_silence += r["in_silence"]
        if len(record["voices"]) == 1:
            voice = per_voice.setdefault(record["voices"][0], [0, 0])
            voice[0] += r["errors"]
            voice[1] += r["words"]
        times = " ".join(f"[{s[0]:.2f}-{s[1]:.2f}]" for s in segments)
        bounds = " ".join(f"[{s['bounds'][0]:.2f}-{s['bounds'][1]:.2f}]" for s in record["sentences"])
        print(f"{name}/{record['wav']}: {r['errors']}/{r['words']} errors | {r['reference']} | {r['hypothesis']} "
              f"| speech {bounds} | segments {times}", flush=True)
    summary = {"recordings": len(records), "sentences": sentences, "words": words,
               "wer": round(errors / max(1, words), 4), "sentences_missed": missed,
               "segments_in_silence": len(in_silence),
               "words_in_silence": sum(len(s[2].split()) for s in in_silence),
               "start_error_s": spread(starts), "end_error_s": spread(ends)}
    if len(per_voice) > 1 and len(per_voice) <= 8:
        summary["wer_by_voice"] = {v: round(e / max(1, n), 4) for v, (e, n) in sorted(per_voice.items())}
    print(f"evaluate: {name}: {json.dumps(summary)}", flush=True)
    return summary


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--model", required=True)
    p.add_argument("--sets", required=True, help="evalsets.py's directory")
    p.add_argument("--binary", default=os.path.join(here, "..", "..", "build", "bin", "orlent-whisper"))
    p.add_argument("--threads", type=int, default=2)
    p.add_argument("--only", help="comma-separated set names")
    p.add_argument("--summary", help="write the figures as JSON here")
    p.add_argument("extra", nargs="*", help="program options after --")
    a = p.parse_args()

    names = a.only.split(",") if a.only else sorted(
        d for d in os.listdir(a.sets) if os.path.exists(os.path.join(a.sets, d, "set.jsonl")))
    results = {"options": a.extra, "threads": a.threads, "sets": {}}
    with tempfile.TemporaryDirectory(prefix="orlent-eval-") as workdir:
        for name in names:
            results["sets"][name] = evaluate_set(a, name, workdir)
    if a.summary:
        with open(a.summary, "w") as f:
            json.dump(results, f, indent=1)
            f.write("\n")


if __name__ == "__main__":
    sys.exit(main())

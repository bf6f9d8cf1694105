#!/usr/bin/python3
"""The detector's figures, measured through the library itself.

  evaluate.py --model FILE.bin --sets DIR --build BUILD_DIR [--baseline FILE.bin]
              [--summary OUT.json]

Every recording of DIR (evaluation_sets.py) goes through libwhisper.so:
whisper_vad_detect_speech for the probabilities, then the library's own
segment logic with orlent-whisper's default options (threshold 0.5,
speech at least 250 ms, silence at least 100 ms, no maximum, 30 ms of
padding). Figures:
  - chunk-level ROC-AUC (32 ms chunks, labelled as in training) over the
    clips, for each condition and all together, and over the meeting;
  - onsets and offsets: for each sentence of the clips and the meeting, the
    nearest segment start (end) within 1 s of its start (end); the median
    of the absolute errors, and how many have none;
  - the meeting: how much of each sentence's speech no segment covers
    (sentences whole inside segments, or at most 60 ms outside), sentences
    split across segments, segments that touch no speech (in a pause) and
    those among them in the stretches of steady noise.
--baseline adds the ROC-AUC of another detector file (the forged energy
detector, build/models/vad.bin) for comparison.
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "train"))

import numpy as np  # noqa: E402

import audio  # noqa: E402
import library  # noqa: E402
import metrics  # noqa: E402


def _read_set(directory):
    with open(os.path.join(directory, "set.jsonl")) as f:
        return [json.loads(line) for line in f]


def _edge_figures(errors):
    onsets = [e[0] for e in errors if e[0] is not None]
    offsets = [e[1] for e in errors if e[1] is not None]

    def med(v):
        return round(float(np.median(np.abs(v))) * 1000.0, 1) if v else None
    return {"sentences": len(errors), "onset_median_abs_ms": med(onsets),
            "onset_median_signed_ms": round(float(np.median(onsets)) * 1000.0, 1) if onsets else None,
            "onset_missing": len(errors) - len(onsets), "offset_median_abs_ms": med(offsets),
            "offset_median_signed_ms": round(float(np.median(offsets)) * 1000.0, 1) if offsets else None,
            "offset_missing": len(errors) - len(offsets)}


def evaluate(lib, model, sets, baseline=None):
    summary = {}
    clips_dir = os.path.join(sets, "clips")
    by_condition, errors, base_by_condition = {}, [], {}
    for line in _read_set(clips_dir):
        x, _ = audio.read_wav16(os.path.join(clips_dir, line["wav"]))
        probs, segments = lib.detect(model, x)
        labels = metrics.chunk_labels(len(x), line["utterances"])
        by_condition.setdefault(line["condition"], []).append((probs, labels))
        errors += metrics.edges(segments, [(s, e) for s, e, _ in line["sentences"]])
        if baseline:
            base_by_condition.setdefault(line["condition"], []).append((lib.detect(baseline, x)[0], labels))

    def auc(pairs):
        return round(metrics.roc_auc(np.concatenate([p for p, _ in pairs]),
                                     np.concatenate([l for _, l in pairs])), 4)
    everything = [pair for pairs in by_condition.values() for pair in pairs]
    summary["clips"] = {"recordings": len(everything), "chunks": int(sum(len(l) for _, l in everything)),
                        "roc_auc": auc(everything),
                        "roc_auc_by_condition": {k: auc(v) for k, v in by_condition.items()}}
    if baseline:
        base_all = [pair for pairs in base_by_condition.values() for pair in pairs]
        summary["clips"]["baseline_roc_auc"] = auc(base_all)
        summary["clips"]["baseline_roc_auc_by_condition"] = {k: auc(v) for k, v in base_by_condition.items()}
    summary["clips"]["edges"] = _edge_figures(errors)

    meeting_dir = os.path.join(sets, "meeting")
    line = _read_set(meeting_dir)[0]
    x, _ = audio.read_wav16(os.path.join(meeting_dir, line["wav"]))
    probs, segments = lib.detect(model, x)
    labels = metrics.chunk_labels(len(x), line["utterances"])
    utterances = line["utterances"]
    # A sentence's speech: its utterances (a hesitation splits a few, and a
    # filler is an utterance of its own); the pauses inside it do not count.
    uncovered = []
    for start, end, text in line["sentences"]:
        parts = [u for u in utterances if start <= u[0] and u[1] <= end]
        uncovered.append((round(sum(metrics.uncovered(segments, *u) for u in parts), 3), start, text))
    in_pause = metrics.in_pauses(segments, utterances)
    in_noise = [seg for seg in in_pause if any(seg[0] < b and a < seg[1] for a, b in line["noise"])]
    summary["meeting"] = {
        "seconds": line["seconds"], "sentences": len(line["sentences"]), "utterances": len(utterances),
        "longest_pause_s": round(max(b[0] - a[1] for a, b in zip(utterances, utterances[1:])), 2),
        "segments": len(segments), "roc_auc": round(metrics.roc_auc(probs, labels), 4),
        "sentences_whole_in_segments": sum(1 for u in uncovered if u[0] == 0.0),
        "sentences_at_most_60ms_outside": sum(1 for u in uncovered if u[0] <= 0.06),
        "sentences_partly_outside": [u for u in uncovered if u[0] > 0.0],
        "sentences_split_across_segments": sum(
            1 for start, end, _ in line["sentences"] if sum(1 for a, b in segments if a < end and start < b) > 1),
        "segments_in_pauses": in_pause, "segments_in_noise": in_noise,
        "edges": _edge_figures(metrics.edges(segments, [(s, e) for s, e, _ in line["sentences"]])),
        "speech_seconds": round(float(labels.sum()) * 0.032, 1),
        "segment_seconds": round(sum(b - a for a, b in segments), 1)}
    if baseline:
        summary["meeting"]["baseline_roc_auc"] = round(metrics.roc_auc(lib.detect(baseline, x)[0], labels), 4)
    return summary


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--model", required=True)
    p.add_argument("--sets", required=True)
    p.add_argument("--build", required=True)
    p.add_argument("--baseline")
    p.add_argument("--summary")
    a = p.parse_args()
    summary = evaluate(library.Library(a.build), a.model, a.sets, a.baseline)
    text = json.dumps(summary, indent=1)
    print(text)
    if a.summary:
        with open(a.summary, "w") as f:
            f.write(text + "\n")


if __name__ == "__main__":
    sys.exit(main())

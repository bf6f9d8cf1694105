"""The truth of a recording and a detector's figures against it: a label
for each 32 ms chunk, chunk-level ROC-AUC, and how a recording's segments
meet its sentences. Plain NumPy (metrics_test.py runs without PyTorch)."""

import numpy as np

WINDOW = 512  # samples a chunk, as the library's detector takes them
SAMPLE_RATE = 16000


def chunk_labels(n_samples, utterances):
    """1 for each 512-sample chunk at least half covered by an utterance
    ((start, end) in seconds); the last chunk counts its zero padding."""
    covered = np.zeros(-(-n_samples // WINDOW) * WINDOW, dtype=np.float32)
    for start, end in utterances:
        covered[int(start * SAMPLE_RATE):int(end * SAMPLE_RATE)] = 1.0
    return (covered.reshape(-1, WINDOW).mean(axis=1) >= 0.5).astype(np.uint8)


def offset_weights(labels, weight, span):
    """(B, T) chunk labels -> float32 loss weights: weight on the first span
    silent chunks after each end of speech (a span stops at the next
    speech), 1 elsewhere."""
    labels = np.asarray(labels)
    w = np.ones(labels.shape, dtype=np.float32)
    if weight == 1.0 or span <= 0:
        return w
    ends = (labels[:, :-1] == 1) & (labels[:, 1:] == 0)
    after = np.zeros(labels.shape, dtype=bool)
    run = np.zeros(labels.shape, dtype=bool)
    run[:, 1:] = ends
    # Silence reached from an end of speech through silence only.
    for k in range(span):
        after |= run
        run = np.concatenate([np.zeros((labels.shape[0], 1), dtype=bool), run[:, :-1]], axis=1) & (labels == 0)
    w[after] = weight
    return w


def roc_auc(scores, truth):
    """Area under the ROC curve: the chance that a random speech chunk scores
    above a random non-speech one (ties count a half). None without both."""
    scores = np.asarray(scores, dtype=np.float64)
    truth = np.asarray(truth).astype(bool)
    n_pos, n_neg = truth.sum(), (~truth).sum()
    if n_pos == 0 or n_neg == 0:
        return None
    order = np.argsort(scores, kind="mergesort")
    ranks = np.empty(len(scores))
    sorted_scores = scores[order]
    # Average ranks over ties (1-based).
    starts = np.r_[0, np.nonzero(np.diff(sorted_scores))[0] + 1]
    ends = np.r_[starts[1:], len(scores)]
    for s, e in zip(starts, ends):
        ranks[order[s:e]] = (s + e + 1) / 2.0
    return float((ranks[truth].sum() - n_pos * (n_pos + 1) / 2.0) / (n_pos * n_neg))


def edges(segments, spans, reach=1.0):
    """For each true span (start, end), the signed error of the nearest
    segment start within reach of its start and of the nearest segment end
    within reach of its end (None where there is none)."""
    out = []
    for start, end in spans:
        starts = [t0 - start for t0, _ in segments if abs(t0 - start) <= reach]
        ends = [t1 - end for _, t1 in segments if abs(t1 - end) <= reach]
        out.append((min(starts, key=abs) if starts else None, min(ends, key=abs) if ends else None))
    return out


def covering(segments, start, end):
    """The segment that holds [start, end] whole, or None."""
    for t0, t1 in segments:
        if t0 <= start and end <= t1:
            return (t0, t1)
    return None


def uncovered(segments, start, end):
    """Seconds of [start, end] that no segment covers (segments may split a
    sentence at a pause inside it and still hold all of its speech)."""
    left = end - start
    for t0, t1 in segments:
        left -= max(0.0, min(end, t1) - max(start, t0))
    return max(0.0, left)


def in_pauses(segments, spans):
    """Segments that overlap no true span: detections inside a pause."""
    return [(t0, t1) for t0, t1 in segments if not any(t0 < e and s < t1 for s, e in spans)]

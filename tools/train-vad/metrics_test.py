#!/usr/bin/python3
"""Checks metrics.py: the chunk labels the trainer learns and the evaluation
scores by, and the figures computed against them."""

import sys
import unittest

import numpy as np

import metrics

CHUNK = metrics.WINDOW / metrics.SAMPLE_RATE  # 0.032 s


class ChunkLabels(unittest.TestCase):
    CASES = [
        # name, samples, utterances (s), labels
        ("silence", 4 * 512, [], [0, 0, 0, 0]),
        ("whole chunks", 4 * 512, [(CHUNK, 3 * CHUNK)], [0, 1, 1, 0]),
        ("half a chunk counts", 4 * 512, [(1.5 * CHUNK, 2.0 * CHUNK)], [0, 1, 0, 0]),
        ("less than half does not", 4 * 512, [(1.6 * CHUNK, 2.0 * CHUNK)], [0, 0, 0, 0]),
        ("two utterances", 6 * 512, [(0.0, CHUNK), (4 * CHUNK, 6 * CHUNK)], [1, 0, 0, 0, 1, 1]),
        ("last chunk padded", 2 * 512 + 100, [(2 * CHUNK, 2 * CHUNK + 100 / 16000)], [0, 0, 0]),
    ]

    def test_cases(self):
        for name, n, utterances, want in self.CASES:
            with self.subTest(name):
                self.assertEqual(metrics.chunk_labels(n, utterances).tolist(), want)


class OffsetWeights(unittest.TestCase):
    CASES = [
        # name, labels, weight, span, weights
        ("no end of speech", [0, 0, 1, 1, 1], 4.0, 2, [1, 1, 1, 1, 1]),
        ("the chunks after an end", [1, 1, 0, 0, 0, 0], 4.0, 2, [1, 1, 4, 4, 1, 1]),
        ("stops at the next speech", [1, 0, 1, 0, 0], 3.0, 3, [1, 3, 1, 3, 3]),
        ("span past the stretch", [0, 1, 0], 2.0, 5, [1, 1, 2]),
        ("weight 1 leaves all alike", [1, 0, 0], 1.0, 2, [1, 1, 1]),
        ("span 0 leaves all alike", [1, 0, 0], 4.0, 0, [1, 1, 1]),
        ("silence before speech untouched", [0, 0, 1, 0], 2.0, 1, [1, 1, 1, 2]),
    ]

    def test_cases(self):
        for name, labels, weight, span, want in self.CASES:
            with self.subTest(name):
                got = metrics.offset_weights(np.array([labels]), weight, span)
                self.assertEqual(got.tolist(), [want])

    def test_rows_apart(self):
        got = metrics.offset_weights(np.array([[1, 0, 0], [0, 0, 1]]), 2.0, 2)
        self.assertEqual(got.tolist(), [[1, 2, 2], [1, 1, 1]])


class RocAuc(unittest.TestCase):
    CASES = [
        # name, scores, truth, area
        ("separated", [0.1, 0.2, 0.8, 0.9], [0, 0, 1, 1], 1.0),
        ("inverted", [0.9, 0.8, 0.2, 0.1], [0, 0, 1, 1], 0.0),
        ("all tied", [0.5, 0.5, 0.5, 0.5], [0, 1, 0, 1], 0.5),
        ("one pair wrong", [0.1, 0.6, 0.5, 0.9], [0, 0, 1, 1], 0.75),
        ("a tie across classes", [0.1, 0.5, 0.5, 0.9], [0, 0, 1, 1], 0.875),
    ]

    def test_cases(self):
        for name, scores, truth, want in self.CASES:
            with self.subTest(name):
                self.assertAlmostEqual(metrics.roc_auc(scores, truth), want)

    def test_one_class_has_none(self):
        self.assertIsNone(metrics.roc_auc([0.1, 0.9], [1, 1]))
        self.assertIsNone(metrics.roc_auc([0.1, 0.9], [0, 0]))

    def test_matches_pair_counting(self):
        rng = np.random.default_rng(5)
        scores = np.round(rng.random(300), 2)  # with ties
        truth = rng.random(300) < 0.4
        pos, neg = scores[truth], scores[~truth]
        pairs = (pos[:, None] > neg[None, :]).sum() + 0.5 * (pos[:, None] == neg[None, :]).sum()
        self.assertAlmostEqual(metrics.roc_auc(scores, truth), pairs / (len(pos) * len(neg)))


class Segments(unittest.TestCase):
    SEGMENTS = [(0.9, 3.1), (5.0, 6.0), (10.0, 14.2)]

    def test_edges(self):
        cases = [
            # name, span, (onset error, offset error)
            ("both near", (1.0, 3.0), (-0.1, 0.1)),
            ("end merged away", (10.1, 11.0), (-0.1, None)),
            ("start beyond reach", (12.0, 14.0), (None, 0.2)),
            ("nothing near", (20.0, 21.0), (None, None)),
        ]
        for name, span, want in cases:
            with self.subTest(name):
                got = metrics.edges(self.SEGMENTS, [span])[0]
                for g, w in zip(got, want):
                    if w is None:
                        self.assertIsNone(g)
                    else:
                        self.assertAlmostEqual(g, w)

    def test_covering(self):
        cases = [
            ("inside", (1.0, 3.0), (0.9, 3.1)),
            ("edge to edge", (5.0, 6.0), (5.0, 6.0)),
            ("past the end", (5.5, 6.5), None),
            ("across two", (2.0, 5.5), None),
        ]
        for name, span, want in cases:
            with self.subTest(name):
                self.assertEqual(metrics.covering(self.SEGMENTS, *span), want)

    def test_uncovered(self):
        cases = [
            ("inside", (1.0, 3.0), 0.0),
            ("start cut", (0.8, 3.0), 0.1),
            ("between two", (2.9, 5.2), 1.9),
            ("in a pause", (7.0, 8.0), 1.0),
            ("split but held", (5.0, 6.0), 0.0),
        ]
        for name, span, want in cases:
            with self.subTest(name):
                self.assertAlmostEqual(metrics.uncovered(self.SEGMENTS, *span), want)

    def test_in_pauses(self):
        spans = [(1.0, 3.0), (10.5, 11.0)]
        self.assertEqual(metrics.in_pauses(self.SEGMENTS, spans), [(5.0, 6.0)])
        self.assertEqual(metrics.in_pauses(self.SEGMENTS, spans + [(5.9, 7.0)]), [])


if __name__ == "__main__":
    sys.exit(unittest.main())

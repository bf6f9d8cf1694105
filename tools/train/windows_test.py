#!/usr/bin/python3
"""Checks windows.py: the targets lead the library's walk over a recording
to every sentence once, at its time, and never into a loop."""

import random
import sys
import unittest

import windows

WORDS = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot"]
TOKEN = {w: i for i, w in enumerate(WORDS)}.get
TICK = windows.SECONDS_PER_POSITION


def sentence(start, n_words, seconds_per_word=0.4):
    words = [[WORDS[k % len(WORDS)], round(start + k * seconds_per_word, 3),
              round(start + (k + 1) * seconds_per_word, 3)] for k in range(n_words)]
    return {"start": start, "end": words[-1][2], "text": " ".join(w[0] for w in words), "words": words}


def segments_of_walk(steps):
    """The (start, end, words) segments the library would write for the walk,
    in seconds from the start of the recording."""
    out = []
    for w0, _, target, _ in steps:
        k = 0
        while k < len(target) and target[k] != "eot":
            if isinstance(target[k], tuple) and k + 1 < len(target) and not isinstance(target[k + 1], tuple) \
                    and target[k + 1] != "eot":
                j = k + 1
                while not isinstance(target[j], tuple):
                    j += 1
                out.append((w0 + target[k][1] * TICK, w0 + target[j][1] * TICK,
                            [WORDS[t] for t in target[k + 1:j]]))
                k = j + 1
            else:
                k += 1
    return out


class WalkTest(unittest.TestCase):
    def test_sentence_after_ten_seconds_of_silence_is_found_at_its_start(self):
        s = sentence(10.0, 5)
        steps = windows.library_walk([s], 14.0, 30.0, TOKEN)
        # The library steps 1 s at a time through the silence.
        self.assertEqual([round(w0, 2) for w0, _, _, _ in steps[:10]], [float(k) for k in range(10)])
        for _, _, target, move in steps[:9]:
            self.assertEqual(target, [("t", 50), "eot"])
            self.assertEqual(move, 1.0)
        [(start, end, words)] = segments_of_walk(steps)
        self.assertAlmostEqual(start, 10.0, delta=TICK)
        self.assertAlmostEqual(end, s["end"], delta=TICK)
        self.assertEqual(words, s["text"].split())

    def test_sentence_across_the_window_edge_starts_the_next_window(self):
        a, b = sentence(0.5, 5), sentence(28.0, 6)
        steps = windows.library_walk([a, b], 40.0, 30.0, TOKEN)
        first = steps[0][2]
        self.assertEqual(first[-2:], [("t", 1400), "eot"])
        self.assertAlmostEqual(steps[0][3], 28.0)
        self.assertAlmostEqual(steps[1][0], 28.0)
        self.assertEqual(steps[1][2][0], ("t", 0))
        self.assertEqual([w for _, _, w in segments_of_walk(steps)], [a["text"].split(), b["text"].split()])

    def test_whole_window_done_moves_a_whole_window(self):
        steps = windows.library_walk([sentence(0.2, 4)], 50.0, 30.0, TOKEN)
        self.assertEqual(steps[0][3], 30.0)
        self.assertEqual(steps[1][0], 30.0)

    def test_random_meetings_every_sentence_once_at_its_time_and_no_loop(self):
        # (case, first_only, most sentences a target may hold)
        cases = [("every sentence of the window", False, None),
                 ("the first sentence and the next one's start", True, 1)]
        for name, first_only, most in cases:
            rng = random.Random(5)
            for n in range(200):
                sentences, t = [], rng.uniform(0.0, 12.0)
                for _ in range(rng.randint(1, 25)):
                    s = sentence(round(t, 2), rng.randint(1, 10), rng.uniform(0.2, 0.75))
                    sentences.append(s)
                    t = s["end"] + rng.choice([rng.uniform(0.1, 1.5), rng.uniform(1.5, 12.0),
                                               rng.uniform(12.0, 40.0)])
                seconds = t
                with self.subTest(case=name, meeting=n):
                    steps = windows.library_walk(sentences, seconds, 30.0, TOKEN, first_only)
                    self.assertGreaterEqual(steps[-1][0] + steps[-1][3] + windows.MIN_SECONDS, seconds)
                    for w0, history, target, move in steps:
                        self.assertGreater(move, 0.0)
                        self.assertIsInstance(target[0], tuple)
                        self.assertLessEqual(target[0][1] * TICK, windows.MAX_INITIAL)
                        self.assertLessEqual(len(history), windows.PROMPT_TOKENS)
                        ticks = [x[1] for x in target if isinstance(x, tuple)]
                        self.assertEqual(ticks, sorted(ticks))
                        self.assertLessEqual(ticks[-1], 1500)
                        if most is not None:
                            self.assertLessEqual(len(segments_of_walk([(w0, history, target, move)])), most)
                    found = segments_of_walk(steps)
                    self.assertEqual([w for _, _, w in found], [s["text"].split() for s in sentences])
                    for (start, end, _), s in zip(found, sentences):
                        self.assertLessEqual(abs(start - s["start"]), windows.LEFT_TOLERANCE + TICK)
                        self.assertLessEqual(abs(end - s["end"]), TICK)

    def test_first_only_ends_at_the_next_sentence_start_which_the_next_window_begins_with(self):
        a, b, c = sentence(0.5, 5), sentence(4.0, 3), sentence(20.0, 2)
        # (case, sentences, window start, target's timestamps, move)
        cases = [("a second sentence inside", [a, b, c], 0.0, [25, 125, 200], 4.0),
                 ("the second sentence begins the window", [a, b, c], 4.0, [0, 60, 800], 16.0),
                 ("nothing after the first sentence", [a], 0.0, [25, 125], 30.0)]
        for name, sentences, w0, ticks, move in cases:
            with self.subTest(case=name):
                target, moved = windows.timestamp_target(sentences, w0, 30.0, TOKEN, first_only=True)
                self.assertEqual([x[1] for x in target if isinstance(x, tuple)], ticks)
                self.assertEqual(target[-1], "eot")
                self.assertAlmostEqual(moved, move)

    def test_prompt_is_the_earlier_kept_tokens_and_is_dropped_near_the_end(self):
        sentences = [sentence(0.5 + 6.0 * k, 8) for k in range(40)]
        steps = windows.library_walk(sentences, 245.0, 30.0, TOKEN)
        self.assertEqual(steps[0][1], [])
        kept = steps[0][2][:-1]
        self.assertEqual(steps[1][1], kept)
        self.assertEqual([len(h) for _, h, _, _ in steps[4:8]], [200] + [windows.PROMPT_TOKENS] * 3)
        self.assertEqual(steps[5][1], (steps[4][1] + steps[4][2][:-1])[-windows.PROMPT_TOKENS:])
        near_end = [h for w0, h, _, _ in steps if w0 + windows.DROP_PROMPT_SECONDS >= 245.0]
        self.assertTrue(near_end)
        self.assertTrue(all(h == [] for h in near_end))


class WindowTest(unittest.TestCase):
    def test_a_sentence_begun_before_the_window_keeps_the_words_whose_middle_is_inside(self):
        s = sentence(9.0, 5)  # words at 9.0-9.4, 9.4-9.8, ...
        target, _ = windows.timestamp_target([s], 9.7, 30.0, TOKEN)
        self.assertEqual(target[0], ("t", 0))
        self.assertEqual([WORDS[t] for t in target[1:-2]], s["text"].split()[2:])
        target, _ = windows.timestamp_target([s], 9.25, 30.0, TOKEN)
        self.assertEqual([WORDS[t] for t in target[1:-2]], s["text"].split())

    def test_speech_in_the_last_instant_belongs_to_the_next_window(self):
        target, move = windows.timestamp_target([sentence(0.0, 2), sentence(29.8, 3)], 0.0, 30.0, TOKEN)
        self.assertEqual(target[-2:], [("t", 40), "eot"])
        self.assertEqual(move, 30.0)

    def test_no_window_ends_in_a_lone_zero_timestamp(self):
        self.assertIsNone(windows.timestamp_target([sentence(0.5, 20)], 0.0, 7.68, TOKEN))

    def test_next_starts_are_the_starts_that_follow_a_sentence_end(self):
        a, b, c = sentence(0.5, 5), sentence(4.0, 3), sentence(20.0, 2)
        # (case, sentences, window start, first_only, ticks at the positions found)
        cases = [("first only, a next sentence", [a, b, c], 0.0, True, [200]),
                 ("first only, nothing after", [a], 0.0, True, []),
                 ("whole window", [a, b, c], 0.0, False, [200, 1000]),
                 ("silence before the speech", [c], 0.0, True, [])]
        for name, sentences, w0, first_only, ticks in cases:
            with self.subTest(case=name):
                target, _ = windows.timestamp_target(sentences, w0, 30.0, TOKEN, first_only=first_only)
                self.assertEqual([target[k][1] for k in windows.next_starts(target)], ticks)

    def test_plain_target_takes_the_words_whose_middle_is_inside(self):
        s = sentence(29.0, 5)
        self.assertEqual([WORDS[t] for t in windows.plain_target([s], 0.0, 30.0, TOKEN)[:-1]], s["text"].split()[:2])
        self.assertEqual([WORDS[t] for t in windows.plain_target([s], 30.0, 30.0, TOKEN)[:-1]], s["text"].split()[2:])


if __name__ == "__main__":
    sys.exit(unittest.main())

"""The closed vocabulary the trained model recognises, and its sentences.

Words are spoken by espeak-ng and written as the model writes them: lower
case, no punctuation, one token each with a leading space (" budget").
Digits are written as digits and spoken as their names; "2" and "4" are
left out because they sound like "to" and "for", and so are other words
that sound alike ("know", "write", "their", ...), since no ear can tell
them apart without a language model.

Held-out sentences (HELD_OUT) are never synthesised for training: the demo,
the scorer and the recognition tests take theirs from here.
"""

import random

WORDS = """
a about action after afternoon again agenda agree all also and answer any
anyone april are as ask at august available back be before begin best
better both break budget but by call can cancel change check clear client
close code colleague comment complete could customer data date deadline
decide december decision design detail did do document does done down
draft during each early email end everyone everything evening feature
february feedback file final finish first follow for friday from get give
go good great group had happy has have he hello help her here him his
hold hour how idea if important in info into is issue it item items january job
join july june just last late later let's list look make manager march
market may me meeting minute monday month more morning much my need next
nice no not note now of off office on only open or other out over
plan please point price problem product progress project question quick
quite ready really release report review risk room run sales same
saturday say schedule second see send september she should small so some
soon start status still sunday support sure talk task team test thank
thanks that the then there these they think this thursday time to today
tomorrow topic tuesday under up update us use very wait want was we
wednesday week weekly well were what when where which who why will with
work would yes yesterday you your
""".split()

DIGITS = ["0", "1", "3", "5", "6", "7", "8", "9"]

# Every token the model writes: " " (the library looks it up) and each
# word and digit with its leading space.
TOKENS = [" "] + [" " + w for w in WORDS + DIGITS]

MIN_WORDS, MAX_WORDS = 3, 10

# Natural sentences for the demo and the tests, then random ones drawn
# like the training sentences (but never trained on).
_NATURAL = [
    "good morning everyone let's start the weekly meeting",
    "please send the final report to the client by friday",
    "we need a decision on the budget before the release",
    "the project status is good and the team is ready",
    "can you update the schedule for next week",
    "let's review the feedback from the customer",
    "the deadline for the design is monday at 9",
    "thanks everyone see you tomorrow morning",
    "we should cancel the meeting on tuesday",
    "who will check the data for the sales report",
    "the test is done and the code is ready to release",
    "we have 3 open items and 1 risk",
    "is anyone available for a quick call this afternoon",
    "my question is about the price of the product",
    "the manager will join us after the break",
    "please note the action items and the next task",
]

N_RANDOM_HELD_OUT = 44
HELD_OUT_SEED = 20261216


def random_sentence(rng: random.Random) -> str:
    n = rng.randint(MIN_WORDS, MAX_WORDS)
    return " ".join(rng.choice(WORDS + DIGITS) for _ in range(n))


def _held_out():
    rng = random.Random(HELD_OUT_SEED)
    sentences = list(_NATURAL)
    while len(sentences) < len(_NATURAL) + N_RANDOM_HELD_OUT:
        s = random_sentence(rng)
        if s not in sentences:
            sentences.append(s)
    return sentences


HELD_OUT = _held_out()
HELD_OUT_SET = frozenset(HELD_OUT)


def tokens_of(sentence: str) -> list:
    """Indices into TOKENS of the sentence's words."""
    index = {t: i for i, t in enumerate(TOKENS)}
    return [index[" " + w] for w in sentence.split()]


def _check():
    assert len(set(WORDS)) == len(WORDS), "duplicate word"
    assert not set(WORDS) & set(DIGITS)
    for s in HELD_OUT:
        for w in s.split():
            assert w in WORDS or w in DIGITS, (s, w)


_check()

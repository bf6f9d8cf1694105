"""Training windows cut from a meeting as the recognition library cuts them,
with the transcript the library needs to hear back.

How the library walks a recording (whisper_full_with_state): it encodes the
30 s from `seek` (frames after the end of the audio are the clamped floor),
and decodes after the prompt
    [<|startofprev|> last <= 223 tokens of earlier windows]  <|startoftranscript|>
with these rules: the first token is a timestamp of at most 1.00 s
(max_initial_ts); timestamps come in pairs, except that a lone one may
stand before end-of-text; end-of-text cannot come first. Then
  - it keeps the tokens up to the last timestamp and moves `seek` on by
    that timestamp, unless the window ended "text <|t|> <eot>" (a single
    timestamp ending: everything in the window is done), when it moves on a
    whole window;
  - the kept tokens (timestamps included) join the prompt history, which
    the library drops when less than 5 s of audio is left;
  - with <|notimestamps|> it always moves on a whole window.
So the transcript a window must get is:
  - each sentence inside it as <|start|> words <|end|>;
  - a sentence running past the window's end as its lone <|start|> before
    end-of-text, so that the next window starts with it (unless it starts
    in the window's last 0.3 s: the next window then cuts off that much);
  - when the first speech starts later than 1.00 s (or there is none), only
    <|1.00|>: the library then steps 1 s on and looks again, which is how a
    sentence after a long silence gets an exact start;
  - a sentence begun before the window (a step that overshot): the words
    whose middle is inside, from <|0.00|>; up to 0.3 s cut counts as whole.
A lone <|0.00|> would move the library nowhere and loop for ever: no target
ends that way (such windows are not used).

A shorter transcript serves the walk as well: the first sentence and the
lone start of the next one (first_only). The library then moves to that
start, so the next window begins with its speech, as the next window of a
walk does; a transcript that ends with the first sentence's end timestamp
would be a single timestamp ending and skip the rest of the window. A
model that has learnt to stop after one sentence has no long transcript to
run away in.
"""

SECONDS_PER_POSITION = 0.02
MAX_INITIAL = 1.0
LEFT_TOLERANCE = 0.3
RIGHT_MARGIN = 0.3  # a sentence running on that starts this close to the end is the next window's
PROMPT_TOKENS = 223  # min(n_text_ctx / 2, n_max_text_ctx) - 1
DROP_PROMPT_SECONDS = 5.0
MIN_SECONDS = 0.1  # the library stops with 100 ms left


def _tick(seconds):
    return max(0, round(seconds / SECONDS_PER_POSITION))


def timestamp_target(sentences, w0, length, token_of, first_only=False):
    """The class ids the library must decode for the window [w0, w0 + length)
    (seconds), ending with end-of-text, and how far it then moves (seconds);
    None for a window no target can serve. token_of(word) is a word's class
    id; timestamps are ('t', ticks) pairs resolved by the caller. With
    first_only the transcript stops after the first sentence, at the lone
    start of the next one."""
    out = []
    for s in sentences:
        start, end = s["start"] - w0, s["end"] - w0
        if end <= SECONDS_PER_POSITION:
            continue
        if start >= length - RIGHT_MARGIN and end > length:
            break
        words = [w[0] for w in s["words"]]
        if start < -LEFT_TOLERANCE:
            words = [w[0] for w in s["words"] if (w[1] + w[2]) / 2 >= w0]
            if not words:
                continue
        start = max(0.0, start)
        if first_only and out:
            out.append(("t", _tick(start)))
            return out + ["eot"], _tick(start) * SECONDS_PER_POSITION
        if not out and start > MAX_INITIAL:
            out = [("t", _tick(MAX_INITIAL))]
            return out + ["eot"], MAX_INITIAL
        if end > length:
            if not out:
                return None  # would be a lone first timestamp of at most 1 s
            out.append(("t", _tick(start)))
            return out + ["eot"], _tick(start) * SECONDS_PER_POSITION
        out += [("t", _tick(start))] + [token_of(w) for w in words] + [("t", _tick(end))]
    if not out:
        return [("t", _tick(MAX_INITIAL)), "eot"], MAX_INITIAL
    return out + ["eot"], length


def next_starts(target):
    """Positions in a timestamp target whose item is the start of the next
    sentence right after a sentence's end: the choice that decides whether
    the library moves to that sentence or, on end-of-text there (a single
    timestamp ending), skips the rest of the window with every sentence in
    it."""
    return [k for k in range(2, len(target))
            if isinstance(target[k], tuple) and isinstance(target[k - 1], tuple)
            and not isinstance(target[k - 2], tuple)]


def plain_target(sentences, w0, length, token_of):
    """The words whose middle lies in the window, for <|notimestamps|>."""
    return [token_of(w[0]) for s in sentences for w in s["words"] if w0 <= (w[1] + w[2]) / 2 < w0 + length] + ["eot"]


def phonemes_in(sentences, w0, length, phonemes):
    """Phoneme units of the words whose middle lies in the window."""
    return " ".join(phonemes[w[0]] for s in sentences for w in s["words"]
                    if w0 <= (w[1] + w[2]) / 2 < w0 + length)


def library_walk(sentences, seconds, length, token_of, first_only=False):
    """The windows a library with a perfect model visits: a list of
    (w0, prompt history, target, move). The history is the kept tokens
    of the earlier windows (target without end-of-text), last
    PROMPT_TOKENS of them, empty where the library drops it. first_only
    as for timestamp_target."""
    steps, history, w0 = [], [], 0.0
    while w0 + MIN_SECONDS < seconds:
        if w0 > 0 and w0 + DROP_PROMPT_SECONDS >= seconds:
            history = []
        got = timestamp_target(sentences, w0, length, token_of, first_only)
        if got is None:
            break
        target, move = got
        steps.append((w0, history[-PROMPT_TOKENS:], target, move))
        # A single timestamp ending moves a whole window (or to the end).
        history = (history + target[:-1])[-PROMPT_TOKENS:]
        w0 += move
    return steps

#!/usr/bin/python3
"""Synthesises the detector's training recordings with a label per chunk.

  recordings.py --out DIR --recordings N --seed S [--hard F] [--jobs J] [--max-minutes M]

Writes DIR/NNNNNN.npz for recording i: "mags", the STFT magnitudes of each
512-sample chunk as the library computes them (detector.magnitudes), float16,
of the recording scaled to a peak of 1 (the trainer sets the level);
"labels", 1 for a chunk at least half inside an utterance; and DIR/NNNNNN.json
with what made it. Recording i depends only on (seed, i), whatever --jobs;
a file is written whole or not at all, so a stopped run (or --max-minutes
running out: exit status 3) goes on where it was when started again.

A recording is the recognition trainer's meeting (meetings.make_meeting)
shortened to 1-8 sentences, its voices drawn as there (held-out voices
never), one speaker in five whispering when espeak-ng speaks, its
condition from conditions.random_condition (noise of four kinds at 0-30 dB
SNR, reverb, telephone band, codecs), then distractors laid over it
(clicks, typing, breathing, tones, steady noise; distractors.py). One in
twenty has no speech at all; one in ten is driven into clipping (loud
speech). Labels come from the synthesised utterances' own bounds.

--hard F makes a share F of the recordings (drawn apart from everything
else, so F = 0 gives the recordings of before) of the kinds the detector
finds hardest: babble at 0-20 dB SNR, a large reverberant room, or three
times as many stretches of steady noise. Babble stays labelled silence:
it is three to six voices at once below the speaker, which no one would
want transcribed, and which the recogniser turns into invented words.
"""

import argparse
import json
import os
import random
import sys
import tempfile
import time
from multiprocessing import Pool

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "train"))

import numpy as np  # noqa: E402
import torch  # noqa: E402

import audio  # noqa: E402
import conditions  # noqa: E402
import detector  # noqa: E402
import distractors  # noqa: E402
import meetings  # noqa: E402
import metrics  # noqa: E402
import vocabulary  # noqa: E402
import voices  # noqa: E402

WHISPER_VARIANTS = ["whisper", "whisperf"]


def features(samples):
    """float samples -> (n_chunks, 129, 4) float16 magnitudes."""
    with torch.no_grad():
        return detector.magnitudes(torch.from_numpy(detector.chunks(samples))).numpy().astype(np.float16)


HARD_KINDS = ("babble", "reverb", "steady")


def hard_condition(hrng, kind):
    """A training condition of one of the hard kinds (steady noise is laid
    by the caller; its condition is an ordinary one)."""
    c = conditions.random_condition(hrng)
    if kind == "babble":
        c.noise, c.snr_db = "babble", hrng.uniform(0.0, 20.0)
    elif kind == "reverb":
        c.reverb = {"reverberance": hrng.randint(50, 100), "room": hrng.randint(60, 100),
                    "damping": hrng.randint(10, 60), "wet_db": hrng.randint(-3, 0)}
    return c


def make_recording(seed, index, tmpdir, phonemes, variants, hard=0.0):
    """(float64 samples in [-1, 1], utterance bounds in seconds, metadata)."""
    rng = random.Random(f"vad:{seed}:{index}")
    nprng = np.random.default_rng([seed, index, 29])
    hrng = random.Random(f"vad-hard:{seed}:{index}")
    kind = hrng.choice(HARD_KINDS) if hrng.random() < hard else None
    sr = audio.SAMPLE_RATE
    if rng.random() < 0.05:
        x = np.zeros(int(rng.uniform(5.0, 30.0) * sr))
        utterances, meta = [], {"index": index, "speech": False}
        x = distractors.scatter(x, nprng, 0.3, rate=3.0)
        if rng.random() < 0.5:
            x += nprng.standard_normal(len(x)) * 10 ** (rng.uniform(-80.0, -40.0) / 20.0)
    else:
        speakers = [voices.training_voice(rng, variants) for _ in range(rng.choice([1, 2, 2, 3]))]
        for v in speakers:
            if v.engine == "espeak" and rng.random() < 0.2:
                v.variant = rng.choice(WHISPER_VARIANTS)
        sentences, count = [], rng.randint(1, 8)
        while len(sentences) < count:
            s = vocabulary.random_sentence(rng)
            if s not in vocabulary.HELD_OUT_SET:
                sentences.append(s)
        recording, meta = meetings.make_meeting(seed, index, tmpdir, phonemes, variants, sentences=sentences,
                                                speakers=speakers,
                                                lead=rng.uniform(0.0, 4.0) if rng.random() < 0.8 else None,
                                                condition=hard_condition(hrng, kind) if kind else None)
        utterances = meta["utterances"]
        x = recording / 32768.0
        peak = max(np.abs(x).max(), 1e-6)
        x = distractors.scatter(x, nprng, peak, rate=rng.choice([0.0, 0.5, 1.0, 2.0]))
        if kind == "steady":
            x = distractors.scatter(x, np.random.default_rng([seed, index, 2929]), peak, rate=3.0, only="steady")
        if rng.random() < 0.1:  # loud speech: driven past full scale and clipped
            x = np.clip(x / max(np.abs(x).max(), 1e-9) * 10 ** (rng.uniform(3.0, 12.0) / 20.0), -1.0, 1.0)
        meta = {"index": index, "speech": True, "speakers": meta["speakers"], "condition": meta["condition"],
                "utterances": utterances}
        if kind:
            meta["hard"] = kind
    meta["seconds"] = round(len(x) / sr, 3)
    return x, utterances, meta


class _Worker:
    seed = hard = tmpdir = phonemes = variants = None


def _worker_init(seed, hard, scratch):
    _Worker.seed, _Worker.hard = seed, hard
    _Worker.tmpdir = tempfile.mkdtemp(dir=scratch)
    _Worker.phonemes = voices.word_phonemes(vocabulary.WORDS + vocabulary.DIGITS)
    _Worker.variants = voices.espeak_variants()
    torch.set_num_threads(1)


def _make(args):
    out, index = args
    x, utterances, meta = make_recording(_Worker.seed, index, _Worker.tmpdir, _Worker.phonemes,
                                         _Worker.variants, _Worker.hard)
    peak = max(np.abs(x).max(), 1e-9)
    mags = features(np.clip(x / peak, -1.0, 1.0))
    labels = metrics.chunk_labels(len(x), utterances)
    meta["peak"] = float(peak)
    base = os.path.join(out, f"{index:06d}")
    with open(base + ".partial.npz", "wb") as f:
        np.savez(f, mags=mags, labels=labels)
    with open(base + ".json", "w") as f:
        json.dump(meta, f)
    os.replace(base + ".partial.npz", base + ".npz")
    return meta["seconds"]


def synthesise(out, n, seed, hard, jobs, max_minutes):
    """True when all n recordings are there."""
    os.makedirs(out, exist_ok=True)
    started = time.time()
    todo = [i for i in range(n) if not os.path.exists(os.path.join(out, f"{i:06d}.npz"))]
    print(f"recordings: {n - len(todo)} there, making {len(todo)}", flush=True)
    if not todo:
        return True
    done, seconds, last = 0, 0.0, started
    with tempfile.TemporaryDirectory(prefix="orlent-vad-", ignore_cleanup_errors=True) as scratch, \
            Pool(jobs, initializer=_worker_init, initargs=(seed, hard, scratch)) as pool:
        for s in pool.imap_unordered(_make, [(out, i) for i in todo]):
            done += 1
            seconds += s
            if time.time() - last > 60 or done == len(todo):
                last = time.time()
                print(f"recordings: {n - len(todo) + done}/{n}, {seconds / 3600:.2f} h of audio this run",
                      flush=True)
            if max_minutes and time.time() - started > max_minutes * 60 and done < len(todo):
                pool.terminate()
                return False
    return True


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--out", required=True)
    p.add_argument("--recordings", type=int, required=True)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--hard", type=float, default=0.0, help="share of recordings of the hard kinds")
    p.add_argument("--jobs", type=int, default=os.cpu_count())
    p.add_argument("--max-minutes", type=float, default=0.0)
    a = p.parse_args()
    return 0 if synthesise(a.out, a.recordings, a.seed, a.hard, a.jobs, a.max_minutes) else 3


if __name__ == "__main__":
    sys.exit(main())

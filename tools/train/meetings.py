#!/usr/bin/python3
"""Synthesises long meetings to cut training windows from.

  meetings.py --out DIR --meetings N --seed S [--jobs J] [--max-minutes M] [--clips]

Writes DIR/mels.f16 (every meeting's log-mel frames, float16, frame after
frame of 80 values, the spectrogram of the whole recording as the library
computes it: one clamp for the whole file) and DIR/meetings.jsonl (one line
a meeting: where its frames are, the padding floor, its sentences with
their speech times and estimated word times, the bounds of every utterance,
fillers included, which the voice-activity trainer labels its frames by,
its voices and condition).
An interrupted run resumes where it stopped; a finished set grows to a
larger N. Meeting i depends only on (seed, i), whatever --jobs. With
--max-minutes it stops after that long (exit status 3) with every finished
meeting kept, so that a shared machine's heavy-job lock is released between
slices; run it again to go on.

A meeting is 1-5 speakers (voices.training_voice: espeak-ng English voices
and variants, other languages' voices reading English, flite and festival;
80-320 words a minute) taking turns over 1-4 minutes of random vocabulary
sentences (never a held-out one). Some sentences are broken by a
hesitation (a pause, sometimes "um" or "uh", which the transcript leaves
out). Pauses between sentences are mostly short, sometimes 5-15 s, and now
and then 15-40 s of silence; the recording then gets a condition
(conditions.random_condition: noise of four kinds at 0-30 dB SNR, reverb,
telephone band, 8 kHz and codec round trips, -50..0 dBFS).

With --clips the recordings are instead the clips the committed clip model
learnt from (make_clip): one of espeak-ng's 8 English voices, 1-3 sentences,
clean. Mixed into every batch, they keep that model's hearing while it
learns the meetings.
"""

import argparse
import json
import os
import random
import resource
import sys
import tempfile
import time
from multiprocessing import Pool

import numpy as np

import audio
import conditions
import vocabulary
import voices

FILLERS = ["um", "uh", "er", "hmm"]
# The clip model's speakers: espeak-ng's English voices with its plain
# male and female variants.
CLIP_VARIANTS = ["", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "f1", "f2", "f3", "f4", "f5"]


def _gap(rng):
    r = rng.random()
    if r < 0.55:
        return rng.uniform(0.15, 1.5)
    if r < 0.85:
        return rng.uniform(1.5, 5.0)
    if r < 0.97:
        return rng.uniform(5.0, 15.0)
    return rng.uniform(15.0, 40.0)


def _word_times(words, start, end, phonemes):
    """Each word's share of [start, end] by its phoneme count (plus one)."""
    weights = np.array([len(phonemes.get(w, w)) + 1.0 for w in words])
    edges = start + (end - start) * np.concatenate([[0.0], np.cumsum(weights) / weights.sum()])
    return [[w, round(float(a), 3), round(float(b), 3)] for w, a, b in zip(words, edges[:-1], edges[1:])]


def _trimmed(samples):
    bounds = audio.speech_bounds(samples / 32768.0)
    if bounds is None:
        return samples[:0]
    return samples[int(bounds[0] * audio.SAMPLE_RATE):int(bounds[1] * audio.SAMPLE_RATE)]


def make_clip(seed, index, tmpdir, phonemes):
    """A recording as the clip model heard them: one sentence (a quarter of
    them 2 or 3, 0.3-3.5 s apart) of one espeak-ng English voice at 125-215
    words a minute, 0-0.8 s of silence before it, clean; (samples, metadata)
    as make_meeting's."""
    rng = random.Random(f"clip:{seed}:{index}")
    speaker = voices.Voice("espeak", rng.choice(voices.ESPEAK_ENGLISH), rng.choice(CLIP_VARIANTS),
                           rng.randint(125, 215), rng.randint(20, 80))
    sentences = []
    while len(sentences) < (rng.choice([2, 3]) if rng.random() < 0.25 else 1):
        s = vocabulary.random_sentence(rng)
        if s not in vocabulary.HELD_OUT_SET:
            sentences.append(s)
    gaps = [rng.uniform(0.3, 3.5) for _ in sentences[1:]]
    condition = conditions.Condition(level_dbfs=rng.uniform(-20.0, -1.0))
    return make_meeting(seed, index, tmpdir, phonemes, None, sentences, [speaker], gaps, condition,
                        lead=rng.uniform(0.0, 0.8), hesitations=False, rng=rng)


def make_meeting(seed, index, tmpdir, phonemes, variants, sentences=None, speakers=None, gaps=None,
                 condition=None, lead=None, hesitations=True, rng=None):
    """(float64 samples at int16 scale, metadata). The optional arguments fix
    what is otherwise drawn (the evaluation sets use them)."""
    rng = rng or random.Random(f"meeting:{seed}:{index}")
    nprng = np.random.default_rng([seed, index, 7])
    if speakers is None:
        speakers = [voices.training_voice(rng, variants) for _ in range(rng.choice([1, 2, 2, 3, 3, 4, 5]))]
    if sentences is None:
        target = rng.uniform(60.0, 240.0)
        sentences, seconds = [], 0.0
        while seconds < target:
            s = vocabulary.random_sentence(rng)
            if s not in vocabulary.HELD_OUT_SET:
                sentences.append(s)
                seconds += len(s.split()) * 0.4 + 2.5
    # Who says what: turns of 1-4 sentences.
    who, k = [], 0
    while len(who) < len(sentences):
        who += [k % len(speakers)] * rng.randint(1, 4)
        k += 1 if len(speakers) == 1 else rng.randint(1, len(speakers) - 1)
    who = who[:len(sentences)]
    # Each sentence as one or two utterances (a hesitation between).
    plans = []
    for s in sentences:
        words = s.split()
        if hesitations and len(words) >= 2 and rng.random() < 0.2:
            cut = rng.randint(1, len(words) - 1)
            filler = rng.choice(FILLERS) if rng.random() < 0.5 else None
            plans.append([" ".join(words[:cut]), filler, " ".join(words[cut:])])
        else:
            plans.append([s, None, None])
    texts = {k: [] for k in range(len(speakers))}
    for plan, k in zip(plans, who):
        texts[k] += [t for t in plan if t]
    spoken = {k: dict(zip(texts[k], voices.speak_many(texts[k], speakers[k], tmpdir))) for k in texts if texts[k]}

    sr = audio.SAMPLE_RATE
    pieces, meta_sentences, speech_pieces, utterances = [], [], [], []
    pos = lead if lead is not None else (rng.uniform(0.0, 3.0) if rng.random() < 0.8 else rng.uniform(3.0, 15.0))
    pieces.append(np.zeros(int(pos * sr)))
    pos = len(pieces[0])
    for n, (plan, k) in enumerate(zip(plans, who)):
        if n:
            gap = gaps[n - 1] if gaps is not None else _gap(rng)
            pieces.append(np.zeros(int(gap * sr)))
            pos += len(pieces[-1])
        gain = 10 ** (rng.uniform(-6.0, 6.0) / 20.0)
        start = pos
        words = []
        first, filler, second = plan
        parts = [(first, True)]
        if second:
            if filler:
                parts.append((filler, False))
            parts.append((second, True))
        for i, (text, counted) in enumerate(parts):
            if i:
                pieces.append(np.zeros(int(rng.uniform(0.15, 0.8) * sr)))
                pos += len(pieces[-1])
            samples = _trimmed(spoken[k][text]) * gain
            if not len(samples):
                continue
            pieces.append(samples)
            speech_pieces.append(samples)
            utterances.append([round(pos / sr, 3), round((pos + len(samples)) / sr, 3)])
            if counted:
                words += _word_times(text.split(), pos / sr, (pos + len(samples)) / sr, phonemes)
            pos += len(samples)
        if words:  # a synthesiser that said nothing leaves no sentence to hear
            meta_sentences.append({"start": round(start / sr, 3), "end": round(pos / sr, 3),
                                   "text": " ".join(w[0] for w in words), "speaker": k, "words": words})
    pieces.append(np.zeros(int(rng.uniform(0.2, 5.0) * sr)))
    clean = np.concatenate(pieces)
    if condition is None:
        condition = conditions.random_condition(rng)
    recording = conditions.apply(clean, condition, nprng, tmpdir, speech_pieces)
    meta = {"index": index, "seconds": round(len(recording) / sr, 3),
            "speakers": [v.describe() for v in speakers], "condition": condition.describe(),
            "sentences": meta_sentences, "utterances": utterances}
    return recording, meta


class _Worker:
    seed = tmpdir = phonemes = variants = clips = None


def _worker_init(seed, scratch, clips):
    _Worker.seed, _Worker.clips = seed, clips
    _Worker.tmpdir = tempfile.mkdtemp(dir=scratch)
    _Worker.phonemes = voices.word_phonemes(vocabulary.WORDS + vocabulary.DIGITS)
    _Worker.variants = voices.espeak_variants()


def _cpu_seconds():
    own, children = resource.getrusage(resource.RUSAGE_SELF), resource.getrusage(resource.RUSAGE_CHILDREN)
    return own.ru_utime + own.ru_stime + children.ru_utime + children.ru_stime


def _training_meeting(index):
    cpu = _cpu_seconds()
    if _Worker.clips:
        recording, meta = make_clip(_Worker.seed, index, _Worker.tmpdir, _Worker.phonemes)
    else:
        recording, meta = make_meeting(_Worker.seed, index, _Worker.tmpdir, _Worker.phonemes, _Worker.variants)
    samples = np.clip(np.round(recording), -32768, 32767) / 32768.0
    mel, floor = audio.log_mel(samples)
    meta["floor"] = floor
    return mel.T.astype(np.float16), meta, _cpu_seconds() - cpu


def _resume(out, seed, clips):
    """Meetings already in DIR for this seed, cut back to the last whole one.
    Returns (meetings, frames)."""
    settings_path = os.path.join(out, "meetings.json")
    try:
        with open(settings_path) as f:
            settings = json.load(f)
    except (OSError, ValueError):
        settings = {}
    mels_path, index_path = os.path.join(out, "mels.f16"), os.path.join(out, "meetings.jsonl")
    if settings.get("seed") != seed or settings.get("clips", False) != clips:
        for path in (mels_path, index_path):
            if os.path.exists(path):
                os.remove(path)
        with open(settings_path, "w") as f:
            json.dump({"seed": seed, "clips": clips, "meetings": 0}, f)
        return 0, 0
    if not os.path.exists(mels_path) or not os.path.exists(index_path):
        return 0, 0
    frames_on_disk = os.path.getsize(mels_path) // (2 * audio.N_MEL)
    kept, frames = [], 0
    with open(index_path) as f:
        for line in f:
            try:
                meta = json.loads(line)
            except ValueError:
                break
            if meta["index"] != len(kept) or meta["offset"] + meta["frames"] > frames_on_disk:
                break
            kept.append(line if line.endswith("\n") else line + "\n")
            frames = meta["offset"] + meta["frames"]
    with open(index_path, "w") as f:
        f.writelines(kept)
    with open(mels_path, "r+b") as f:
        f.truncate(frames * 2 * audio.N_MEL)
    return len(kept), frames


def synthesise(out, n_meetings, seed, jobs, max_minutes, clips=False):
    """Returns True when all n_meetings are there."""
    os.makedirs(out, exist_ok=True)
    started = time.time()
    first, offset = _resume(out, seed, clips)
    if first >= n_meetings:
        print(f"meetings: {first} meetings already there", flush=True)
        return True
    print(f"meetings: {first} meetings there, making {n_meetings - first} more", flush=True)
    done = first
    # A slice that ends early terminates the workers, but not the synthesisers
    # they started, which may still be writing into the scratch directory as
    # it is removed: what they leave there is of no use to anyone.
    with tempfile.TemporaryDirectory(prefix="orlent-meetings-", ignore_cleanup_errors=True) as scratch, \
            open(os.path.join(out, "mels.f16"), "ab") as mels, \
            open(os.path.join(out, "meetings.jsonl"), "a") as index_file, \
            Pool(jobs, initializer=_worker_init, initargs=(seed, scratch, clips)) as pool:
        cpu = audio_seconds = 0.0
        last_report = started
        for frames, meta, meeting_cpu in pool.imap(_training_meeting, range(first, n_meetings)):
            cpu += meeting_cpu
            audio_seconds += meta["seconds"]
            mels.write(frames.tobytes())
            mels.flush()
            meta["offset"] = offset
            meta["frames"] = frames.shape[0]
            offset += frames.shape[0]
            index_file.write(json.dumps(meta) + "\n")
            index_file.flush()
            done += 1
            elapsed = time.time() - started
            if time.time() - last_report > 60 or done == n_meetings:
                last_report = time.time()
                print(f"meetings: {done}/{n_meetings}, {audio_seconds / 3600:.2f} h of audio this run, "
                      f"{(done - first) / elapsed * 60:.1f} meetings/min, {cpu / max(1.0, audio_seconds):.3f} "
                      f"cpu s per second of audio", flush=True)
            if max_minutes and elapsed > max_minutes * 60 and done < n_meetings:
                pool.terminate()
                break
    with open(os.path.join(out, "meetings.json"), "w") as f:
        json.dump({"seed": seed, "clips": clips, "meetings": done}, f)
    return done >= n_meetings


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--out", required=True)
    p.add_argument("--meetings", type=int, required=True)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--jobs", type=int, default=os.cpu_count())
    p.add_argument("--max-minutes", type=float, default=0.0)
    p.add_argument("--clips", action="store_true", help="the clip model's recordings instead (make_clip)")
    a = p.parse_args()
    return 0 if synthesise(a.out, a.meetings, a.seed, a.jobs, a.max_minutes, a.clips) else 3


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Synthesises the training set (or the held-out set) with espeak-ng and sox.

  synth.py --out DIR --clips N --seed S [--jobs J] [--multi P]
      N training clips: DIR/mels.f16 (every clip's log-mel frames, float16,
      frame after frame of 80 values) and DIR/clips.jsonl (one line a clip:
      where its frames are, the padding floor, its segments with times, the
      phonemes espeak-ng says it spoke).
  synth.py --held-out DIR [--seed S]
      one WAV a held-out sentence (vocabulary.HELD_OUT) plus DIR/held_out.jsonl
      with its text and its speech bounds measured on the audio.

An interrupted run resumes where it stopped, and a finished set grows (or
is cut) to a new N when run again with the same seed and mix.

A clip is 1 sentence (or, with probability P, 2 or 3 separated by 0.3-3.5 s
of silence) of 3-10 random vocabulary words, spoken by one of 8 English
voices and 13 variants at 125-215 words a minute and pitch 20-80, trimmed
to its speech, scaled to a random level, with 0-0.8 s of silence before,
0.1-1.5 s after and, in half of the clips, light white noise. Clip i
depends only on (seed, i): any --jobs gives the same bytes. Held-out
sentences are never spoken in training clips.
"""

import argparse
import json
import os
import random
import resource
import subprocess
import sys
import tempfile
import time
from multiprocessing import Pool

import numpy as np

import audio
import vocabulary

VOICES = ["en-us", "en-gb", "en-gb-scotland", "en-gb-x-gbclan", "en-gb-x-rp",
          "en-gb-x-gbcwmd", "en-029", "en-us-nyc"]
VARIANTS = ["", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "f1", "f2", "f3", "f4", "f5"]
MAX_CLIP_SECONDS = 28.0

# Marks in espeak-ng's phoneme mnemonics that are not sounds of their own.
_NOT_PHONEMES = set("',%=_|")


def phoneme_units(mnemonics: str) -> str:
    """espeak-ng -x output as a string of units: one character a unit,
    stress and pause marks dropped, words separated by one space."""
    words = ["".join(c for c in w if c not in _NOT_PHONEMES) for w in mnemonics.split()]
    return " ".join(w for w in words if w)


def speak(text, voice, speed, pitch, tmpdir):
    """int16 samples at 16 kHz and the phoneme units of one utterance."""
    wav = os.path.join(tmpdir, "u.wav")
    spoken = subprocess.run(
        ["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "-x", "-w", wav, "--", text],
        check=True, capture_output=True, text=True)
    raw = subprocess.run(
        ["sox", "-q", "-D", wav, "-t", "raw", "-r", str(audio.SAMPLE_RATE), "-e", "signed",
         "-b", "16", "-c", "1", "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<i2").astype(np.float64), phoneme_units(spoken.stdout)


def make_clip(seed, index, sentences=None, noise=None, tmpdir=None):
    """Returns (int16 samples, metadata). sentences fixes the words (held-out
    set); noise None draws it."""
    rng = random.Random(f"{seed}:{index}")
    nprng = np.random.default_rng([seed, index])
    voice = rng.choice(VOICES)
    variant = rng.choice(VARIANTS)
    if variant:
        voice += "+" + variant
    speed = rng.randint(125, 215)
    pitch = rng.randint(20, 80)
    if sentences is None:
        n_utt = 1
        if rng.random() < make_clip.multi:
            n_utt = rng.choice([2, 3])
        sentences = []
        while len(sentences) < n_utt:
            s = vocabulary.random_sentence(rng)
            if s not in vocabulary.HELD_OUT_SET:
                sentences.append(s)
    level = 10 ** (rng.uniform(-20.0, -1.0) / 20.0)

    pieces, segments, phonemes = [], [], []
    pos = int(rng.uniform(0.0, 0.8) * audio.SAMPLE_RATE)
    pieces.append(np.zeros(pos))
    for k, sentence in enumerate(sentences):
        if k:
            gap = int(rng.uniform(0.3, 3.5) * audio.SAMPLE_RATE)
            pieces.append(np.zeros(gap))
            pos += gap
        samples, units = speak(sentence, voice, speed, pitch, tmpdir)
        start, end = audio.speech_bounds(samples / 32768.0)
        samples = samples[int(start * audio.SAMPLE_RATE):int(end * audio.SAMPLE_RATE)]
        samples = samples / max(np.abs(samples).max(), 1.0) * level * 32767.0
        samples *= 10 ** (rng.uniform(-3.0, 3.0) / 20.0)
        pieces.append(samples)
        segments.append([pos / audio.SAMPLE_RATE, (pos + len(samples)) / audio.SAMPLE_RATE, sentence])
        phonemes.append(units)
        pos += len(samples)
    pieces.append(np.zeros(int(rng.uniform(0.1, 1.5) * audio.SAMPLE_RATE)))
    clip = np.concatenate(pieces)
    if noise is None:
        noise = rng.random() < 0.5
    if noise:
        clip += nprng.standard_normal(len(clip)) * level * 32767.0 * 10 ** (rng.uniform(-60.0, -40.0) / 20.0)
    clip = np.clip(np.round(clip), -32768, 32767).astype(np.int16)
    meta = {"index": index, "voice": voice, "speed": speed, "pitch": pitch,
            "seconds": len(clip) / audio.SAMPLE_RATE, "segments": segments,
            "phonemes": " ".join(phonemes)}
    return clip, meta


make_clip.multi = 0.25


def _worker_init(multi, scratch):
    make_clip.multi = multi
    _worker_init.tmpdir = tempfile.mkdtemp(dir=scratch)


def _cpu_seconds():
    own, children = resource.getrusage(resource.RUSAGE_SELF), resource.getrusage(resource.RUSAGE_CHILDREN)
    return own.ru_utime + own.ru_stime + children.ru_utime + children.ru_stime


def _training_clip(args):
    seed, index = args
    cpu = _cpu_seconds()
    for attempt in range(5):
        clip, meta = make_clip(seed, index + attempt * 10_000_000, tmpdir=_worker_init.tmpdir)
        if meta["seconds"] <= MAX_CLIP_SECONDS:
            break
    meta["index"] = index
    mel, floor = audio.log_mel(clip / 32768.0)
    meta["floor"] = floor
    return mel.T.astype(np.float16), meta, _cpu_seconds() - cpu


def _resume(out, seed, multi):
    """How many clips DIR already holds for this seed and mix: a finished
    set is reopened for growing, an interrupted one is cut back to its last
    whole clip. Returns (clips, frames) kept in the .partial files."""
    settings_path = os.path.join(out, "synth.json")
    try:
        with open(settings_path) as f:
            settings = json.load(f)
    except (OSError, ValueError):
        settings = {}
    names = ("mels.f16", "clips.jsonl")
    if settings.get("seed") != seed or settings.get("multi") != multi:
        for name in names:
            for path in (os.path.join(out, name), os.path.join(out, name + ".partial")):
                if os.path.exists(path):
                    os.remove(path)
        with open(settings_path, "w") as f:
            json.dump({"clips": None, "seed": seed, "multi": multi}, f)
        return 0, 0
    for name in names:
        if os.path.exists(os.path.join(out, name)):
            os.replace(os.path.join(out, name), os.path.join(out, name + ".partial"))
    mels_path, index_path = (os.path.join(out, n + ".partial") for n in names)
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


def synthesise_training(out, n_clips, seed, jobs, multi):
    os.makedirs(out, exist_ok=True)
    started = time.time()
    first, offset = _resume(out, seed, multi)
    if first > n_clips:  # a smaller set than the one on disk: its first clips
        with open(os.path.join(out, "clips.jsonl.partial")) as f:
            lines = f.readlines()[:n_clips]
        with open(os.path.join(out, "clips.jsonl.partial"), "w") as f:
            f.writelines(lines)
        last = json.loads(lines[-1])
        with open(os.path.join(out, "mels.f16.partial"), "r+b") as f:
            f.truncate((last["offset"] + last["frames"]) * 2 * audio.N_MEL)
        first = n_clips
    if first:
        print(f"synth: {first} clips already there", flush=True)
    with tempfile.TemporaryDirectory(prefix="orlent-synth-") as scratch, \
            open(os.path.join(out, "mels.f16.partial"), "ab") as mels, \
            open(os.path.join(out, "clips.jsonl.partial"), "a") as index_file, \
            Pool(jobs, initializer=_worker_init, initargs=(multi, scratch)) as pool:
        work = ((seed, i) for i in range(first, n_clips))
        cpu = 0.0
        for done, (frames, meta, clip_cpu) in enumerate(pool.imap(_training_clip, work, chunksize=16), first + 1):
            cpu += clip_cpu
            mels.write(frames.tobytes())
            meta["offset"] = offset
            meta["frames"] = frames.shape[0]
            offset += frames.shape[0]
            index_file.write(json.dumps(meta) + "\n")
            if done % 250 == 0 or done == n_clips:
                mels.flush()
                index_file.flush()
                rate = (done - first) / (time.time() - started)
                print(f"synth: {done}/{n_clips} clips, {rate:.1f} clips/s, "
                      f"{cpu / (done - first):.3f} cpu s/clip", flush=True)
    for name in ("mels.f16", "clips.jsonl"):
        os.replace(os.path.join(out, name + ".partial"), os.path.join(out, name))
    with open(os.path.join(out, "synth.json"), "w") as f:
        json.dump({"clips": n_clips, "seed": seed, "multi": multi}, f)


def synthesise_held_out(out, seed):
    """Clean (noise-free) clips of the held-out sentences, as WAV files."""
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="orlent-synth-") as tmpdir, \
            open(os.path.join(out, "held_out.jsonl"), "w") as index_file:
        for i, sentence in enumerate(vocabulary.HELD_OUT):
            clip, meta = make_clip(seed, i, sentences=[sentence], noise=False, tmpdir=tmpdir)
            name = f"held_out_{i:03d}.wav"
            audio.write_wav16(os.path.join(out, name), clip)
            meta["wav"] = name
            meta["text"] = sentence
            meta["bounds"] = audio.speech_bounds(clip / 32768.0)
            index_file.write(json.dumps(meta) + "\n")
    print(f"synth: {len(vocabulary.HELD_OUT)} held-out clips in {out}", flush=True)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--out", help="training set directory")
    p.add_argument("--held-out", help="held-out set directory")
    p.add_argument("--clips", type=int, default=30000)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--jobs", type=int, default=os.cpu_count())
    p.add_argument("--multi", type=float, default=0.25, help="share of clips with 2-3 sentences")
    a = p.parse_args()
    if bool(a.out) == bool(a.held_out):
        p.error("give exactly one of --out and --held-out")
    if a.out:
        synthesise_training(a.out, a.clips, a.seed, a.jobs, a.multi)
    else:
        synthesise_held_out(a.held_out, a.seed + 1_000_000)


if __name__ == "__main__":
    sys.exit(main())

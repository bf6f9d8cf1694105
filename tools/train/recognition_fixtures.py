#!/usr/bin/python3
"""The speech the recognition tests hear, made at build time.

  recognition_fixtures.py DIR [--seed S]

Writes into DIR:
  held-out/           synth.py --held-out's clips: a WAV for each held-out
                      sentence and held_out.jsonl (text, speech bounds)
  yes-N.wav, no-N.wav the single words, one voice each N
  two-sentences.wav   two held-out sentences in one voice with 3 s of
                      silence between their speech
  clips.json          the texts of the last two kinds, and for the two
                      sentences each one's speech bounds measured on the
                      audio (audio.speech_bounds, as for the held-out clips)
  meeting.wav         20 held-out sentences in one recording of about two
                      minutes: four training voices taking turns, pauses of
                      0.3-10 s, sentences across the library's 30 s windows
  held-out-voices/    one held-out sentence a clip in espeak-ng's variants
                      kept out of training (Andy, anika)
  white-10db/         one held-out sentence a clip under white noise at 10 dB
  after-silence.wav   one held-out sentence after 10 s of silence
  long-pauses/        held-out sentences between long pauses, for voice
                      activity detection: two sentences 12 s apart in
                      digital silence (quiet.wav), and six sentences between
                      pauses of 6-10 s, one pause holding steady pink noise
                      at -35 dBFS (noise-in-a-pause.wav)
  sets.json           for the last five: each recording's sentences with the
                      speech bounds where the synthesiser placed them

Needs espeak-ng, sox and NumPy, not PyTorch. A given espeak-ng writes the
same bytes every time: the tests hear the same audio on every machine with
the same Debian packages.
"""

import argparse
import json
import os
import sys
import tempfile

import numpy as np

import audio
import conditions
import meetings
import synth
import vocabulary
import voices

# Voices from the training set's list, each with a speed and pitch.
WORD_VOICES = [("en-us", 160, 50), ("en-gb-x-rp+f2", 140, 65)]
PAIR_VOICE = ("en-gb", 165, 45)
PAIR = (vocabulary.HELD_OUT[3], vocabulary.HELD_OUT[5])
SILENCE_BETWEEN = 3.0
# The meeting: training voices of espeak-ng (the build has no other
# synthesiser), held-out sentences the other fixtures do not use.
MEETING_VOICES = [voices.Voice("espeak", "en-us", "", 160, 50), voices.Voice("espeak", "en-gb", "f2", 145, 60),
                  voices.Voice("espeak", "en-gb-scotland", "", 170, 40),
                  voices.Voice("espeak", "en-gb-x-rp", "m3", 150, 55)]
MEETING_SENTENCES = vocabulary.HELD_OUT[10:30]
HELD_OUT_VOICES = [voices.Voice("espeak", "en-us", v, wpm, pitch)
                   for v, wpm, pitch in (("Andy", 160, 50), ("anika", 150, 60))]
# Sentences between long pauses (none of them in another fixture), the
# pauses after each, and which pause holds steady noise.
LONG_PAUSE_SENTENCES = vocabulary.HELD_OUT[43:51]
LONG_PAUSE_GAPS = (7.0, 9.0, 10.0, 6.0, 8.0)
NOISY_PAUSE = 2
NOISY_PAUSE_DBFS = -35.0
CLEAN = conditions.Condition(level_dbfs=-6.0)
WHITE_10DB = conditions.Condition(noise="white", snr_db=10.0, level_dbfs=-6.0)


def spoken(text, voice, tmpdir):
    """The utterance trimmed to its speech, as float samples at int16 scale."""
    name, speed, pitch = voice
    samples, _ = synth.speak(text, name, speed, pitch, tmpdir)
    start, end = audio.speech_bounds(samples / 32768.0)
    return samples[int(start * audio.SAMPLE_RATE):int(end * audio.SAMPLE_RATE)]


def silence(seconds):
    return np.zeros(int(round(seconds * audio.SAMPLE_RATE)))


def write(path, samples):
    audio.write_wav16(path, np.clip(np.round(samples), -32768, 32767).astype(np.int16))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("dir")
    p.add_argument("--seed", type=int, default=1, help="run.sh's seed: the held-out clips' voices")
    a = p.parse_args()
    os.makedirs(a.dir, exist_ok=True)
    # The held-out set exactly as run.sh makes it for the trainer's scorer.
    synth.synthesise_held_out(os.path.join(a.dir, "held-out"), a.seed + 1_000_000)

    index = {"words": [], "two_sentences": {}}
    with tempfile.TemporaryDirectory(prefix="orlent-fixtures-") as tmpdir:
        for word in ("yes", "no"):
            for n, voice in enumerate(WORD_VOICES, 1):
                name = f"{word}-{n}.wav"
                write(os.path.join(a.dir, name), np.concatenate([silence(0.5), spoken(word, voice, tmpdir),
                                                                 silence(0.5)]))
                index["words"].append({"wav": name, "text": word})

        first, second = (spoken(s, PAIR_VOICE, tmpdir) for s in PAIR)
        clip = np.concatenate([silence(0.5), first, silence(SILENCE_BETWEEN), second, silence(0.8)])
        # Each sentence's bounds measured on its half of the clip, split in
        # the middle of the silence.
        middle = len(silence(0.5)) + len(first) + len(silence(SILENCE_BETWEEN)) // 2
        first_bounds = audio.speech_bounds(clip[:middle] / 32768.0)
        second_bounds = [middle / audio.SAMPLE_RATE + t for t in audio.speech_bounds(clip[middle:] / 32768.0)]
        write(os.path.join(a.dir, "two-sentences.wav"), clip)
        index["two_sentences"] = {"wav": "two-sentences.wav", "sentences": [
            {"text": PAIR[0], "bounds": [round(t, 4) for t in first_bounds]},
            {"text": PAIR[1], "bounds": [round(t, 4) for t in second_bounds]}]}

    with open(os.path.join(a.dir, "clips.json"), "w") as f:
        json.dump(index, f, indent=1)
        f.write("\n")
    write_sets(a.dir, a.seed)


def write_sets(directory, seed):
    """The meeting, the held-out voices, the noisy clips and the sentence
    after a silence, each recording with its sentences' speech bounds."""
    phonemes = voices.word_phonemes(vocabulary.WORDS + vocabulary.DIGITS)
    rng = np.random.default_rng([seed, 21])
    sets = {}

    def record(name, recording, meta):
        write(os.path.join(directory, name), recording)
        sets.setdefault(os.path.dirname(name) or name, []).append(
            {"wav": name, "seconds": meta["seconds"],
             "sentences": [{"text": x["text"], "bounds": [x["start"], x["end"]]} for x in meta["sentences"]]})

    with tempfile.TemporaryDirectory(prefix="orlent-fixtures-") as tmpdir:
        # Pauses: mostly short, every fourth 5-10 s.
        gaps = [float(rng.uniform(5.0, 10.0)) if i % 4 == 3 else float(rng.uniform(0.3, 3.0))
                for i in range(len(MEETING_SENTENCES) - 1)]
        record("meeting.wav", *meetings.make_meeting(seed, 40_000, tmpdir, phonemes, [],
                                                     sentences=list(MEETING_SENTENCES), speakers=MEETING_VOICES,
                                                     gaps=gaps, condition=CLEAN, lead=1.0))
        for name, condition, speakers, first in (("held-out-voices", CLEAN, HELD_OUT_VOICES, 30),
                                                 ("white-10db", WHITE_10DB, MEETING_VOICES, 36)):
            os.makedirs(os.path.join(directory, name), exist_ok=True)
            for i in range(6):
                recording, meta = meetings.make_meeting(
                    seed, 41_000 + 100 * first + i, tmpdir, phonemes, [],
                    sentences=[vocabulary.HELD_OUT[first + i]], speakers=[speakers[i % len(speakers)]],
                    condition=condition, lead=float(rng.uniform(0.3, 1.0)))
                record(f"{name}/{name}-{i}.wav", recording, meta)
        record("after-silence.wav", *meetings.make_meeting(
            seed, 42_000, tmpdir, phonemes, [], sentences=[vocabulary.HELD_OUT[42]], speakers=[MEETING_VOICES[0]],
            condition=CLEAN, lead=10.0))
        os.makedirs(os.path.join(directory, "long-pauses"), exist_ok=True)
        record("long-pauses/quiet.wav", *meetings.make_meeting(
            seed, 43_000, tmpdir, phonemes, [], sentences=list(LONG_PAUSE_SENTENCES[:2]),
            speakers=MEETING_VOICES[:2], gaps=[12.0], condition=CLEAN, lead=1.5))
        recording, meta = meetings.make_meeting(
            seed, 43_100, tmpdir, phonemes, [], sentences=list(LONG_PAUSE_SENTENCES[2:]), speakers=MEETING_VOICES[:3],
            gaps=list(LONG_PAUSE_GAPS), condition=CLEAN, lead=2.0)
        said = meta["sentences"]
        pause = slice(int(said[NOISY_PAUSE]["end"] * audio.SAMPLE_RATE),
                      int(said[NOISY_PAUSE + 1]["start"] * audio.SAMPLE_RATE))
        noise = conditions.pink(np.random.default_rng([seed, 43_100]), pause.stop - pause.start)
        recording[pause] += noise * (10 ** (NOISY_PAUSE_DBFS / 20) * 32768 / np.sqrt(np.mean(noise ** 2)))
        record("long-pauses/noise-in-a-pause.wav", recording, meta)
    with open(os.path.join(directory, "sets.json"), "w") as f:
        json.dump(sets, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    sys.exit(main())

"""The synthetic speakers: espeak-ng, flite and festival voices, and who is
kept out of training.

A Voice names an engine and a voice of it, with the speaking rate (words a
minute), pitch and word gap it speaks at. speak_many() turns sentences into
16 kHz samples (float, int16 scale), one array a sentence; festival speaks
all of a voice's sentences in one process, since it takes a second to start.

espeak-ng sets rate, pitch and word gap itself. flite and festival speak at
their own rate (about 170 words a minute), so sox changes the tempo
(keeping pitch) and shifts the pitch afterwards.

Held-out voices (HELD_OUT_*) are never drawn for training; the evaluation
sets speak with them to measure voices the model never heard.
"""

import os
import subprocess

import numpy as np

import audio

# espeak-ng's English voices (its mbrola voices need data Debian does not
# install by default) and every variant it ships.
ESPEAK_ENGLISH = ["en-us", "en-gb", "en-gb-scotland", "en-gb-x-gbclan", "en-gb-x-rp",
                  "en-gb-x-gbcwmd", "en-029", "en-us-nyc"]
# Other languages' voices reading English: foreign accents.
ESPEAK_ACCENTS = ["de", "fr-fr", "es", "it", "pt", "nl", "pl", "ru", "hi", "sv", "cs", "hu",
                  "ro", "tr", "fi", "el", "da", "id", "vi", "sw"]
FLITE_VOICES = ["kal", "kal16", "rms", "slt", "awb", "awb_time"]
FESTIVAL_VOICES = ["kal_diphone", "ked_diphone", "cmu_us_slt_arctic_hts"]

HELD_OUT_FLITE = ["awb", "awb_time"]  # one speaker, two builds of his voice
HELD_OUT_FESTIVAL = ["ked_diphone"]
HELD_OUT_VARIANTS = ["Andy", "anika"]

_NATIVE_WPM = 170.0


def espeak_variants():
    """Every variant espeak-ng lists (the names its voice+variant syntax takes)."""
    listing = subprocess.run(["espeak-ng", "--voices=variant"], check=True, capture_output=True,
                             text=True).stdout.splitlines()[1:]
    return sorted(line.split()[4].replace("!v/", "") for line in listing if len(line.split()) >= 5)


class Voice:
    def __init__(self, engine, name, variant="", wpm=170, pitch=50, word_gap=0):
        self.engine, self.name, self.variant = engine, name, variant
        self.wpm, self.pitch, self.word_gap = int(wpm), int(pitch), int(word_gap)

    def describe(self):
        return {"engine": self.engine, "name": self.name, "variant": self.variant, "wpm": self.wpm,
                "pitch": self.pitch, "word_gap": self.word_gap}

    def label(self):
        return f"{self.engine}:{self.name}" + (f"+{self.variant}" if self.variant else "")


def training_voice(rng, variants, accents=True):
    """A random training voice: mostly espeak-ng English, then accents
    (unless not wanted), flite and festival; rate 80-320 words a minute."""
    wpm = int(np.clip(rng.gauss(165, 45), 80, 320))
    kind = rng.random()
    while not accents and 0.55 <= kind < 0.70:
        kind = rng.random()
    if kind < 0.55:
        variant = rng.choice([""] + [v for v in variants if v not in HELD_OUT_VARIANTS])
        return Voice("espeak", rng.choice(ESPEAK_ENGLISH), variant, wpm, rng.randint(15, 85),
                     rng.choice([0, 0, 0, 1, 2, 4]))
    if kind < 0.70:
        variant = rng.choice([""] + [v for v in variants if v not in HELD_OUT_VARIANTS])
        return Voice("espeak", rng.choice(ESPEAK_ACCENTS), variant, wpm, rng.randint(15, 85),
                     rng.choice([0, 0, 1, 2]))
    if kind < 0.85:
        return Voice("flite", rng.choice([v for v in FLITE_VOICES if v not in HELD_OUT_FLITE]),
                     wpm=wpm, pitch=rng.randint(-300, 300))
    return Voice("festival", rng.choice([v for v in FESTIVAL_VOICES if v not in HELD_OUT_FESTIVAL]),
                 wpm=wpm, pitch=rng.randint(-300, 300))


def held_out_voices(rng):
    """One voice of each held-out kind, at ordinary rates."""
    return [Voice("flite", rng.choice(HELD_OUT_FLITE), wpm=rng.randint(140, 190), pitch=0),
            Voice("festival", HELD_OUT_FESTIVAL[0], wpm=rng.randint(140, 190), pitch=0)] + \
        [Voice("espeak", rng.choice(ESPEAK_ENGLISH), v, rng.randint(140, 190), rng.randint(35, 65))
         for v in HELD_OUT_VARIANTS]


def _read(path):
    raw = subprocess.run(["sox", "-q", "-D", path, "-t", "raw", "-r", str(audio.SAMPLE_RATE), "-e", "signed",
                          "-b", "16", "-c", "1", "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<i2").astype(np.float64)


def _retime(path, voice, tmpdir):
    """flite's and festival's output at the voice's rate and pitch."""
    out = os.path.join(tmpdir, "retimed.wav")
    effects = []
    if abs(voice.wpm - _NATIVE_WPM) > 3:
        effects += ["tempo", "-s", f"{voice.wpm / _NATIVE_WPM:.3f}"]
    if voice.pitch:
        effects += ["pitch", str(voice.pitch)]
    if not effects:
        return _read(path)
    subprocess.run(["sox", "-q", "-D", path, "-r", str(audio.SAMPLE_RATE), out, *effects], check=True,
                   capture_output=True)
    return _read(out)


def _festival_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def speak_many(texts, voice, tmpdir):
    """One float64 array (int16 scale, 16 kHz) for each text."""
    wav = os.path.join(tmpdir, "u.wav")
    out = []
    if voice.engine == "espeak":
        name = voice.name + (f"+{voice.variant}" if voice.variant else "")
        for text in texts:
            subprocess.run(["espeak-ng", "-v", name, "-s", str(voice.wpm), "-p", str(voice.pitch),
                            "-g", str(voice.word_gap), "-w", wav, "--", text], check=True, capture_output=True)
            out.append(_read(wav))
    elif voice.engine == "flite":
        for text in texts:
            subprocess.run(["flite", "-voice", voice.name, "-t", text, "-o", wav], check=True,
                           capture_output=True)
            out.append(_retime(wav, voice, tmpdir))
    elif voice.engine == "festival":
        paths = [os.path.join(tmpdir, f"f{i}.wav") for i in range(len(texts))]
        script = [f"(voice_{voice.name})"]
        for text, path in zip(texts, paths):
            script.append(f"(utt.save.wave (utt.synth (Utterance Text {_festival_string(text)})) "
                          f"{_festival_string(path)} 'riff)")
        script_path = os.path.join(tmpdir, "say.scm")
        with open(script_path, "w") as f:
            f.write("\n".join(script) + "\n")
        subprocess.run(["festival", "-b", script_path], check=True, capture_output=True)
        out = [_retime(path, voice, tmpdir) for path in paths]
    else:
        raise ValueError(f"unknown engine {voice.engine}")
    return out


def word_phonemes(words):
    """espeak-ng's en-us phoneme units of each word (one character a unit,
    stress marks dropped): the CTC targets, whichever engine spoke."""
    spoken = subprocess.run(["espeak-ng", "-q", "-x", "-v", "en-us"], input="\n".join(words) + "\n",
                            check=True, capture_output=True, text=True).stdout.split("\n")
    spoken = [line.strip() for line in spoken if line.strip()]
    if len(spoken) != len(words):
        raise RuntimeError(f"espeak-ng gave {len(spoken)} phoneme lines for {len(words)} words")
    marks = set("',%=_| ")
    return {w: "".join(c for c in p if c not in marks) for w, p in zip(words, spoken)}

#!/usr/bin/python3
"""The demo's recording, and what was said beside what was heard.

  demo_meeting.py make DIR       writes DIR/meeting.wav (about a minute:
                                 held-out sentences, four voices taking
                                 turns, pauses of 0.5-8 s) and DIR/said.json
  demo_meeting.py show DIR JSON  prints each segment of orlent-whisper's
                                 JSON transcript beside the sentences
                                 spoken during it

The sentences are held out of training and used by no recognition test.
Needs espeak-ng, sox and NumPy.
"""

import json
import os
import sys
import tempfile

import audio
import meetings
import recognition_fixtures
import vocabulary
import voices

SENTENCES = vocabulary.HELD_OUT[43:53]
GAPS = [0.8, 2.0, 0.5, 8.0, 1.2, 3.5, 0.6, 5.0, 1.0]


def make(directory):
    os.makedirs(directory, exist_ok=True)
    phonemes = voices.word_phonemes(vocabulary.WORDS + vocabulary.DIGITS)
    with tempfile.TemporaryDirectory(prefix="orlent-demo-") as tmpdir:
        recording, meta = meetings.make_meeting(1, 43_000, tmpdir, phonemes, [], sentences=list(SENTENCES),
                                                speakers=recognition_fixtures.MEETING_VOICES, gaps=GAPS,
                                                condition=recognition_fixtures.CLEAN, lead=1.5)
    recognition_fixtures.write(os.path.join(directory, "meeting.wav"), recording)
    with open(os.path.join(directory, "said.json"), "w") as f:
        json.dump([{"text": s["text"], "start": s["start"], "end": s["end"]} for s in meta["sentences"]], f,
                  indent=1)
        f.write("\n")


def stamp(seconds):
    return f"{int(seconds // 60):02d}:{seconds % 60:05.2f}"


def show(directory, transcript):
    with open(os.path.join(directory, "said.json")) as f:
        said = json.load(f)
    with open(transcript) as f:
        segments = json.load(f)["transcription"]
    lines = []
    for segment in segments:
        start, end = segment["offsets"]["from"] / 1000, segment["offsets"]["to"] / 1000
        spoken = [s["text"] for s in said if s["start"] < end and s["end"] > start]
        lines.append((start, f"[{stamp(start)} --> {stamp(end)}]\n  heard: {segment['text'].strip()}\n"
                             f"  said:  {' / '.join(spoken) if spoken else '(nothing: silence)'}"))
    for s in said:
        if not any(g["offsets"]["from"] / 1000 < s["end"] and g["offsets"]["to"] / 1000 > s["start"]
                   for g in segments):
            lines.append((s["start"], f"[{stamp(s['start'])} --> {stamp(s['end'])}] no segment over: {s['text']}"))
    for _, line in sorted(lines, key=lambda x: x[0]):
        print(line)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        make(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "show":
        show(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()

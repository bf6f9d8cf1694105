#!/usr/bin/env bash
# make-speech.sh SECONDS OUT.wav
#
# Writes SECONDS of speech as 16 kHz mono 16-bit WAV: one espeak-ng sentence
# repeated with a short pause between, cut to length. Same input, same file.
set -euo pipefail
seconds=${1:?usage: make-speech.sh SECONDS OUT.wav}
out=${2:?usage: make-speech.sh SECONDS OUT.wav}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

espeak-ng -v en -s 160 -w "$work/part.wav" \
  "Good morning everyone. Let us go through the status of every project, one after the other,
   and note the actions, the owners and the dates. The budget review moves to next week."
sox -q -D "$work/part.wav" -r 16000 -c 1 -b 16 "$work/one.wav" pad 0 0.5
n=$(( seconds * 16000 / $(soxi -s "$work/one.wav") + 1 ))
sox -q -D $(for _ in $(seq "$n"); do echo "$work/one.wav"; done) "$work/long.wav"
sox -q -D "$work/long.wav" "$out" trim 0 "$seconds"

#!/usr/bin/env bash
# make-audio-fixtures.sh DIR
#
# Writes the spoken test fixtures into DIR: one short English sentence from
# espeak-ng, in every input format the transcriber reads, plus stereo variants.
#   speech.wav         16 kHz mono 16-bit PCM
#   speech-44k.wav     44.1 kHz stereo (the speech on both channels)
#   speech.mp3 / .flac / .ogg (Vorbis) / .opus (Ogg Opus)
#   speech-44k.mp3     MPEG-1 stereo from speech-44k.wav; like speech.mp3 it
#                      opens with a LAME header (encoder delay and padding)
#   speech-bare.mp3    speech.mp3 without that header
#   left.wav, right.wav  16 kHz stereo with the speech on one channel only
#   silent.wav         16 kHz mono, zero frames
#   short.wav          the first 1.5 s of speech.wav
# Same inputs, same files: nothing here depends on the time or the machine.
set -euo pipefail
dir=${1:?usage: make-audio-fixtures.sh DIR}
mkdir -p "$dir"
cd "$dir"

text="The quick brown fox jumps over the lazy dog. Every test sentence needs a second clause."
espeak-ng -v en -s 160 -w voice.wav "$text"

sox -q -D voice.wav -r 16000 -c 1 -b 16 speech.wav
sox -q -D voice.wav -r 44100 -c 2 -b 16 speech-44k.wav
sox -q -D -M speech.wav "|sox -q -D speech.wav -p vol 0" -b 16 left.wav
sox -q -D -M "|sox -q -D speech.wav -p vol 0" speech.wav -b 16 right.wav
sox -q -D -n -r 16000 -c 1 -b 16 silent.wav trim 0 0
sox -q -D speech.wav short.wav trim 0 1.5

ff() { ffmpeg -nostdin -loglevel error -y -bitexact "$@"; }
ff -i speech.wav -c:a libmp3lame -b:a 64k speech.mp3
ff -i speech-44k.wav -c:a libmp3lame -b:a 128k speech-44k.mp3
ff -i speech.wav -c:a libmp3lame -b:a 64k -write_xing 0 speech-bare.mp3
ff -i speech.wav -c:a flac speech.flac
ff -i speech.wav -c:a libvorbis -q:a 4 speech.ogg
ff -i speech.wav -c:a libopus -b:a 32k speech.opus
rm -f voice.wav

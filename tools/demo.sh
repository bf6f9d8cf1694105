#!/usr/bin/env bash
# demo.sh BUILD_DIR
#
# Speaks a sentence with espeak-ng and transcribes it with orlent-whisper and
# a forged model. The forged model has random weights: what it "hears" is
# meaningless words. Everything else (decoding, recognition, timestamps,
# output files) is the real thing.
set -euo pipefail
build=$(cd "${1:?usage: demo.sh BUILD_DIR}" && pwd)
out="$build/demo"
mkdir -p "$out"

espeak-ng -v en -s 150 -w "$out/voice.wav" \
  "Good morning everyone. Let's start the weekly meeting with the project status."
sox -q -D "$out/voice.wav" -r 16000 -c 1 -b 16 "$out/sample.wav"

model="$build/models/tiny-en.bin"
echo "+ orlent-whisper -m $model -nf -otxt -osrt -of $out/sample $out/sample.wav" >&2
"$build/bin/orlent-whisper" -m "$model" -nf -otxt -osrt -of "$out/sample" "$out/sample.wav"
echo >&2
echo "--- $out/sample.srt" >&2
cat "$out/sample.srt" >&2

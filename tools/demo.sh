#!/usr/bin/env bash
# demo.sh BUILD_DIR
#
# Speaks a held-out sentence (tools/train/vocabulary.py: one the trained model
# never heard in training) with espeak-ng and transcribes it with
# orlent-whisper and the model trained here, with default options. Shows the
# segment lines the program prints, what was said beside what was heard, and
# the SubRip file it wrote. The model knows only its closed vocabulary and
# synthetic voices: real speech needs a real Whisper model (-m).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: demo.sh BUILD_DIR}" && pwd)
out="$build/demo"
mkdir -p "$out"

said=$(/usr/bin/python3 -B -c 'import sys; sys.path.insert(0, sys.argv[1]); import vocabulary; print(vocabulary.HELD_OUT[0])' \
         "$here/train")
espeak-ng -v en-us -s 150 -w "$out/voice.wav" "$said"
sox -q -D "$out/voice.wav" -r 16000 -c 1 -b 16 "$out/sample.wav"

model="$build/models/trained-en.bin"
echo "+ orlent-whisper -m $model -np -otxt -osrt -of $out/sample $out/sample.wav" >&2
"$build/bin/orlent-whisper" -m "$model" -np -otxt -osrt -of "$out/sample" "$out/sample.wav"
echo >&2
echo "said:  $said" >&2
echo "heard: $(tr -s ' \n' '  ' < "$out/sample.txt" | sed 's/^ //; s/ $//')" >&2
echo >&2
echo "--- $out/sample.srt" >&2
cat "$out/sample.srt" >&2

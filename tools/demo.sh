#!/usr/bin/env bash
# demo.sh BUILD_DIR
#
# Makes a recording of about a minute (tools/train/demo_meeting.py: ten
# sentences the trained model never heard in training, four espeak-ng voices
# taking turns, pauses of up to 8 s) and transcribes it with orlent-whisper
# and the model trained here, with default options. Shows the segment lines
# the program prints as it goes, then each segment beside what was said
# during it. The model knows only its closed vocabulary and synthetic voices:
# real speech needs a real Whisper model (-m).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: demo.sh BUILD_DIR}" && pwd)
out="$build/demo"
demo() { /usr/bin/python3 -B "$here/train/demo_meeting.py" "$@"; }

demo make "$out"
model="$build/models/trained-en.bin"
echo "+ orlent-whisper -m $model -t 2 -oj -of $out/heard $out/meeting.wav" >&2
"$build/bin/orlent-whisper" -m "$model" -t 2 -oj -of "$out/heard" "$out/meeting.wav"
echo >&2
demo show "$out" "$out/heard.json" >&2

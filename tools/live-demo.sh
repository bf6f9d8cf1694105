#!/usr/bin/env bash
# live-demo.sh BUILD_DIR
#
# Both programs together, as the meeting application runs them: on a private
# sound server (no sound card needed), a meeting of held-out sentences that
# the trained model never heard in training plays while
#
#   orlent-audio-tap record | orlent-whisper --live --raw-f32 48000 -m trained-en.bin -
#
# records and transcribes it. Each segment line shows, in front of it, the
# seconds since the meeting began to play: they appear while it plays (the
# first once the model's first 30-second window is there). When the meeting
# has played, the recorder is stopped (end of its standard input), the
# transcriber finishes the rest, and the transcript file is shown.
set -euo pipefail
trap 'echo "live-demo: line $LINENO failed: $BASH_COMMAND" >&2' ERR
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:?usage: live-demo.sh BUILD_DIR}" && pwd)
out="$build/live-demo"
work=$(mktemp -d)
KIND=pulseaudio . "$root/audio-tap/testing/use-private-sound-server.sh"
# On the way out the recorder's lifeline closes first, so that it ends before
# its server does (else it would wait for one to come back).
trap 'exec 9>&- 2>/dev/null || true; cleanup' EXIT
mkdir -p "$out"

# The meeting: twelve held-out sentences, 1.5 s apart.
mapfile -t said < <(/usr/bin/python3 -B -c \
  'import sys; sys.path.insert(0, sys.argv[1]); import vocabulary; print("\n".join(vocabulary.HELD_OUT[:12]))' \
  "$here/train")
parts=()
for i in "${!said[@]}"; do
  espeak-ng -v en-us -s 150 -w "$work/voice$i.wav" "${said[$i]}"
  sox -q -D "$work/voice$i.wav" -r 16000 -c 1 -b 16 "$work/part$i.wav" pad 0 1.5
  parts+=("$work/part$i.wav")
done
sox -q -D "${parts[@]}" "$out/meeting.wav"

model="$build/models/trained-en.bin"
echo "+ orlent-audio-tap record | orlent-whisper --live --raw-f32 48000 -m $model -np -otxt -of $out/meeting -" >&2
# The recorder stops when its standard input, a FIFO held open here, closes.
mkfifo "$work/lifeline"
date +%s.%N > "$work/started"
{
  "$build/bin/orlent-audio-tap" record <"$work/lifeline" |
    "$build/bin/orlent-whisper" --live --raw-f32 48000 -m "$model" -np -otxt -of "$out/meeting" - |
    while IFS= read -r line; do
      [ -n "$line" ] || continue
      awk -v now="$(date +%s.%N)" -v start="$(cat "$work/started")" -v line="$line" \
        'BEGIN { printf "%6.1f s  %s\n", now - start, line }'
    done
} &
pipeline=$!
exec 9>"$work/lifeline"

# An idle null sink renders ahead: the recorder's first data comes a moment
# after it starts; the meeting plays after that.
sleep 2
date +%s.%N > "$work/started"
echo "the meeting plays ($(soxi -d "$out/meeting.wav"))" >&2
paplay "$out/meeting.wav"
echo "the meeting has played: the recorder stops" >&2
sleep 1
exec 9>&-
if ! wait "$pipeline"; then
  echo "live-demo: the recorder or the transcriber failed (their messages are above)" >&2
  exit 1
fi

echo >&2
for i in "${!said[@]}"; do echo "said:  ${said[$i]}"; done >&2
echo "heard: $(tr -s ' \n' '  ' < "$out/meeting.txt" | sed 's/^ //; s/ $//')" >&2
echo "--- $out/meeting.txt" >&2
cat "$out/meeting.txt" >&2

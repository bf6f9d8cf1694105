#!/usr/bin/env bash
# orlent-audio-tap record on a private PulseAudio server, next to parec of the
# same monitor in the same run (not a test):
#   1. CPU time per minute of recording while three players play, one of
#      them excluded (so the tap leaves it out and mixes the other two);
#   2. the milliseconds lost at the start of a player started mid-recording,
#      from a ramp whose first recorded sample tells how many came before it;
#   3. the same while an excluded player plays, when every other player is
#      recorded from a stream of its own.
#
#   [KIND=pipewire] [BUSY=N] bench/audio_tap_sound_server.sh [BUILD_DIR] [SECONDS]
#
# BUSY=N: N busy loops run beside it (see audio_tap_meeting.sh), the load of
# a video call or a transcriber on a two-core laptop.
#
# Run it on a quiet machine:
#   flock /tmp/orlent-heavy.lock flock /tmp/orlent-quiet.lock bench/audio_tap_sound_server.sh build 20
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-20}
program=$build/bin/orlent-audio-tap
signal=$build/bin/audio_tap_signal
work=$(mktemp -d)
pids=()
. audio-tap/testing/use-private-sound-server.sh
echo "on $kind, busy loops: ${BUSY:-0}"
busy() {
  for ((i = 0; i < ${BUSY:-0}; ++i)); do
    (while :; do :; done) &
  done
}
busy
monitor=speakers.monitor
latency=40  # milliseconds, the fragment size the tap asks for

# Starts `record` with its standard input on a FIFO held open by descriptor
# 9 (closing it stops the recording); sets rec.
start_record() {
  rm -f "$work/in"
  mkfifo "$work/in"
  "$program" record "$@" <"$work/in" &
  rec=$!
  pids+=("$rec")
  exec 9>"$work/in"
}

echo "== CPU time per minute of recording, three players (one excluded), ${seconds} s"
for f in 300 500 700; do
  sox -n -r 44100 -c 2 -b 16 "$work/tone$f.wav" synth $((seconds + 10)) sine $f vol 0.2
done
for f in 300 500 700; do
  paplay "$work/tone$f.wav" &
  pids+=($!)
done
excluded=${pids[-1]}
sleep 1
start_record --exclude-pid "$excluded" >/dev/null
parec -d "$monitor" --format=float32le --rate=48000 --channels=1 --latency-msec=$latency >/dev/null &
peer=$!
pids+=("$peer")
parec -d "$monitor" --format=float32le --rate=48000 --channels=1 >/dev/null &
plain=$!
pids+=("$plain")
sleep "$seconds"
ours=$(cpu "$rec")
theirs=$(cpu "$peer")
theirs_plain=$(cpu "$plain")
exec 9>&-
kill "$peer" "$plain"
wait "$rec" "$peer" "$plain" 2>/dev/null || true
per_minute() { awk -v c="$1" -v s="$seconds" 'BEGIN { printf "%.3f", c * 60 / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "n/a" }'; }
echo "orlent-audio-tap record:          $(per_minute "$ours") s CPU per minute"
echo "parec, ${latency} ms fragments:        $(per_minute "$theirs") s CPU per minute"
echo "parec, default fragments:         $(per_minute "$theirs_plain") s CPU per minute"
echo "ratio to parec (${latency} ms):          $(ratio "$ours" "$theirs")  (target at most 1.2)"
echo "ratio to parec (default):         $(ratio "$ours" "$theirs_plain")"
stop_children
pids=()
busy

# Five ramps a second apart, once the recording has begun.
play_ramps() {
  sleep 3  # an idle null sink delivers its first monitor data late
  for i in 1 2 3 4 5; do
    paplay "$work/ramp.wav"
    sleep 1
  done
  sleep 1
}

echo "== milliseconds lost at the start of a stream begun mid-recording (5 players)"
"$signal" ramp "$work/ramp.wav"
start_record >"$work/ours.f32"
parec -d "$monitor" --format=float32le --rate=48000 --channels=1 --latency-msec=$latency >"$work/parec.f32" &
peer=$!
pids+=("$peer")
play_ramps
exec 9>&-
kill "$peer"
wait "$rec" "$peer" 2>/dev/null || true
echo "orlent-audio-tap record: $("$signal" starts "$work/ours.f32" | tr '\n' ' ')(target at most 100)"
echo "parec of the monitor:    $("$signal" starts "$work/parec.f32" | tr '\n' ' ')"
stop_children
pids=()
busy

echo "== the same while an excluded player plays (5 players, each a stream of its own)"
sox -n -r 44100 -c 2 -b 16 "$work/excluded.wav" synth 30 sine 200 vol 0.2
paplay "$work/excluded.wav" &
excluded=$!
start_record --exclude-pid "$excluded" >"$work/ours.f32"
play_ramps
exec 9>&-
wait "$rec" 2>/dev/null || true
echo "orlent-audio-tap record: $("$signal" starts "$work/ours.f32" | tr '\n' ' ')(target at most 100)"

#!/usr/bin/env bash
# orlent-audio-tap record through a meeting's worth of desktop changes on a
# private sound server, next to parec of the default sink's monitor in the
# same run (not a test):
#   - a 997 Hz reference tone plays all along; two players are already
#     playing when the recording starts; every 10 s another player starts
#     or stops, and every minute two more start together; every 30 s the
#     reference moves between two sinks and the default sink changes;
#   - then: the output's length against the wall-clock time of the
#     recording, the 100 ms windows where the reference dips (a dropped,
#     repeated or shifted stretch), the program's memory over the run, and
#     its CPU time against parec's;
#   - last, the CPU time per minute with 24 players at once.
#
#   [KIND=pipewire] [STREAMS=FILE] [BUSY=N] [KEEP=DIR] bench/audio_tap_meeting.sh [BUILD_DIR] [SECONDS]
#
# BUSY=N: N busy loops run beside the meeting, as a video call (or a
# transcriber working beside the tap on a two-core laptop) loads the
# machine; then the players' 100 ms windows are compared with parec's too
# (the aim: none missing with BUSY=2 on both servers).
# KEEP=DIR: the recordings (ours.f32, parec.f32, parec-headphones.f32) are
# kept in DIR.
# STREAMS=FILE: every 10 s the server's sink inputs and record streams (and
# on PipeWire, its links at the end) go to FILE, to find what a loss was.
#
# Ten minutes or more per server; on a shared machine under the heavy-job
# lock:
#   flock /tmp/orlent-heavy.lock bench/audio_tap_meeting.sh build 600
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-600}
program=$build/bin/orlent-audio-tap
signal=$build/bin/audio_tap_signal
work=$(mktemp -d)
. audio-tap/testing/use-private-sound-server.sh
echo "on $kind, ${seconds} s"
pactl load-module module-null-sink sink_name=headphones rate=48000 >/dev/null

rss() { awk '/VmRSS/ { print $2 }' /proc/"$1"/status; }
for ((i = 0; i < ${BUSY:-0}; ++i)); do
  (while :; do :; done) &
done
now() { date +%s.%N; }

sox -n -r 48000 -c 1 -b 16 "$work/reference.wav" synth $((seconds + 30)) sine 997 vol 0.1
for f in 300 450 600 750 900; do
  sox -n -r 44100 -c 2 -b 16 "$work/tone$f.wav" synth 25 sine $f vol 0.05
done
# Two players already playing when the recording starts, and a pair that
# starts together every minute.
for f in 1200 1350; do
  sox -n -r 44100 -c 2 -b 16 "$work/tone$f.wav" synth 40 sine $f vol 0.05
done
for f in 1500 1650; do
  sox -n -r 48000 -c 1 -b 16 "$work/tone$f.wav" synth 6 sine $f vol 0.05
done
paplay "$work/tone1200.wav" &
paplay "$work/tone1350.wav" &
until [ "$(pactl list short sink-inputs | wc -l)" -ge 2 ]; do sleep 0.05; done

rm -f "$work/in"
mkfifo "$work/in"
"$program" record <"$work/in" >"$work/ours.f32" &
rec=$!
exec 9>"$work/in"
# Nothing started from here on holds the recording's standard input open.
exec 8>&9 9>&-
parec -d speakers.monitor --format=float32le --rate=48000 --channels=1 --latency-msec=40 8>&- >"$work/parec.f32" &
peer=$!
# The other sink's players, for the windows only (its CPU is not counted).
parec -d headphones.monitor --format=float32le --rate=48000 --channels=1 --latency-msec=40 8>&- >"$work/parec-headphones.f32" &
peer2=$!
# The recording's time starts with its first data (an idle null sink
# renders ahead: it can take a second or two).
until [ -s "$work/ours.f32" ]; do sleep 0.01; done
began=$(now)
before=$(pactl list short sink-inputs | awk '{ print $1 }')
paplay "$work/reference.wav" 8>&- &
reference=
until [ -n "$reference" ]; do
  sleep 0.05
  reference=$(pactl list short sink-inputs | awk '{ print $1 }' | grep -vxF "$before" | head -1 || true)
done
memory="$(rss "$rec")"
players=()
for ((t = 10; t < seconds; t += 10)); do
  sleep 10
  if ((t % 20 == 10)); then
    paplay "$work/tone$((300 + 150 * (t / 20 % 5))).wav" 8>&- &
    players+=($!)
  elif ((${#players[@]} > 0)); then
    kill "${players[0]}" 2>/dev/null || true
    players=("${players[@]:1}")
  fi
  if ((t % 60 == 50)); then
    paplay "$work/tone1500.wav" 8>&- &
    paplay "$work/tone1650.wav" 8>&- &
  fi
  if ((t % 30 == 0)); then
    if ((t % 60 == 0)); then sink=speakers; else sink=headphones; fi
    pactl move-sink-input "$reference" "$sink" || true
    pactl set-default-sink "$sink" || true
  fi
  memory="$memory $(rss "$rec")"
  if [ -n "${STREAMS:-}" ]; then
    { echo "== $t s"; pactl list sink-inputs; pactl list source-outputs; } |
      grep -E '^==|#|Sink:|Source:|Corked|media.name|node.id|object.serial|target' >>"$STREAMS"
  fi
done
if [ -n "${STREAMS:-}" ] && [ "$kind" = pipewire ]; then
  { echo "== links"; pw-link -l; } >>"$STREAMS" 2>&1 || true
fi
ours_cpu=$(cpu "$rec")
peer_cpu=$(cpu "$peer")
exec 8>&-
wait "$rec"
ended=$(now)
kill "$peer" "$peer2" 2>/dev/null || true
wall=$(awk -v a="$began" -v b="$ended" 'BEGIN { printf "%.3f", b - a }')
length=$(awk -v s="$(stat -c %s "$work/ours.f32")" 'BEGIN { printf "%.3f", s / 4 / 48000 }')
echo "wall time of the recording:  $wall s"
echo "length of its output:        $length s ($(awk -v l="$length" -v w="$wall" 'BEGIN { printf "%+.3f %%", (l - w) * 100 / w }') against the wall, target within 0.05 %)"
echo "reference tone:              $("$signal" steady "$work/ours.f32" 997 3)"
echo "players against parec (busy loops: ${BUSY:-0}):"
"$signal" windows "$work/ours.f32" "$work/parec.f32,$work/parec-headphones.f32" 997 300 450 600 750 900 1200 1350 1500 1650
[ -z "${KEEP:-}" ] || { mkdir -p "$KEEP"; cp "$work"/ours.f32 "$work"/parec*.f32 "$KEEP"/; }
echo "parec's length:              $(awk -v s="$(stat -c %s "$work/parec.f32")" 'BEGIN { printf "%.3f", s / 4 / 48000 }') s (it starts a moment later)"
echo "memory (VmRSS kB, every 10 s): first $(echo "$memory" | awk '{ print $1 }'), largest $(echo "$memory" | tr ' ' '\n' | sort -n | tail -1), last $(echo "$memory" | awk '{ print $NF }')"
echo "memory (VmRSS kB, every minute): $(echo "$memory" | awk '{ for (i = 1; i <= NF; i += 6) printf "%s ", $i }')"
echo "CPU, record:                 $ours_cpu s; parec of the default monitor: $peer_cpu s; ratio $(awk -v a="$ours_cpu" -v b="$peer_cpu" 'BEGIN { printf "%.2f", a / b }')"
kill $(jobs -p) 2>/dev/null || true
wait 2>/dev/null || true

echo "== 24 players at once, 20 s"
pactl set-default-sink speakers
# One after another: 24 connections at once overrun the server's listening
# queue and some players are refused.
players() { pactl list short sink-inputs | wc -l; }
for ((i = 0; i < 24; ++i)); do
  before=$(players)
  paplay "$work/tone$((300 + 150 * (i % 5))).wav" &
  until [ "$(players)" -gt "$before" ] || ! kill -0 $! 2>/dev/null; do sleep 0.05; done
done
rm -f "$work/in"
mkfifo "$work/in"
"$program" record <"$work/in" >/dev/null &
rec=$!
exec 9>"$work/in"
parec -d speakers.monitor --format=float32le --rate=48000 --channels=1 --latency-msec=40 9>&- >/dev/null &
peer=$!
sleep 20
ours_cpu=$(cpu "$rec")
peer_cpu=$(cpu "$peer")
exec 9>&-
wait "$rec" || true
echo "CPU per minute, record: $(awk -v c="$ours_cpu" 'BEGIN { printf "%.2f", c * 3 }') s; parec: $(awk -v c="$peer_cpu" 'BEGIN { printf "%.2f", c * 3 }') s"

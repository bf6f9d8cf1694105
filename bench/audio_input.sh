#!/usr/bin/env bash
# audio_input.sh BUILD_DIR
#
# Decoding to 16 kHz mono float: read_audio_data against
# `ffmpeg -i X -ar 16000 -ac 1 -f f32le -`, on ten minutes of speech in every
# input format (and a 44.1 kHz stereo WAV), in the same run. ORLENT_BENCH_FORMATS
# (file names, e.g. "speech.ogg speech.opus") runs some of them only. Prints per format
# the best of three wall times, the time ratio (ours / ffmpeg) and the peak
# resident memory of each, and our peak against the budget of 1.2 x (decoded
# samples + encoded input).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: audio_input.sh BUILD_DIR}" && pwd)
work="$build/bench-audio"
mkdir -p "$work"
cd "$work"

if [ ! -f speech.wav ]; then
  "$here/make-speech.sh" 600 speech.wav
  sox -q -D speech.wav -r 44100 -c 2 speech-44k-stereo.wav
  ff() { ffmpeg -nostdin -loglevel error -y "$@"; }
  ff -i speech.wav -c:a libmp3lame -b:a 64k speech.mp3
  ff -i speech.wav -c:a flac speech.flac
  ff -i speech.wav -c:a libvorbis -q:a 4 speech.ogg
fi
[ -f speech.opus ] || ffmpeg -nostdin -loglevel error -y -i speech.wav -c:a libopus -b:a 32k speech.opus

# best_of3 CMD...: prints "seconds peak_kib" of the fastest of three runs.
best_of3() {
  local best="" line
  for _ in 1 2 3; do
    /usr/bin/time -f '%e %M' -o timing.txt "$@" >/dev/null 2>&1
    line=$(tail -n1 timing.txt)
    if [ -z "$best" ] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN{exit !(a<b)}'; then best=$line; fi
  done
  echo "$best"
}

printf '%-24s %9s %9s %7s %10s %10s %12s\n' format ours_s ffmpeg_s ratio ours_MiB ffmpeg_MiB budget_MiB
for f in ${ORLENT_BENCH_FORMATS:-speech.wav speech-44k-stereo.wav speech.mp3 speech.flac speech.ogg speech.opus}; do
  samples=$("$build/bin/bench_read_audio" "$f" 2>/dev/null)
  read -r ours_s ours_kib < <(best_of3 "$build/bin/bench_read_audio" "$f")
  read -r ff_s ff_kib < <(best_of3 ffmpeg -nostdin -loglevel error -i "$f" -ar 16000 -ac 1 -f f32le -)
  bytes=$(stat -c %s "$f")
  awk -v f="$f" -v o="$ours_s" -v p="$ff_s" -v ok="$ours_kib" -v pk="$ff_kib" -v s="$samples" -v b="$bytes" 'BEGIN {
    budget = 1.2 * (s * 4 + b) / 1048576
    printf "%-24s %9.2f %9.2f %7.2f %10.1f %10.1f %12.1f%s\n", f, o, p, (p > 0 ? o / p : 0), ok / 1024, pk / 1024,
           budget, (ok / 1024 > budget ? "  over budget" : "")
  }'
done

#!/usr/bin/env bash
# meeting_length.sh BUILD_DIR [SHORT_MIN] [LONG_MIN] [THREADS]
#
# Meeting-length runs: orlent-whisper on 60 minutes of speech (LONG_MIN)
# against the same on 10 minutes (SHORT_MIN), same model, options and build,
# in the same run. The base-shaped forged English model (build
# orlent_bench_models), THREADS threads (2), -nf (the random weights would
# retry every window at higher temperatures) and -np. Prints the wall time
# per audio minute of each and its growth (target: at most 5 %), and the peak
# resident memory of each and their difference against the budget of the
# extra samples: 4 bytes x 16000 Hz x the extra seconds, plus 5 %.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: meeting_length.sh BUILD_DIR [SHORT_MIN] [LONG_MIN] [THREADS]}" && pwd)
short=${2:-10}
long=${3:-60}
threads=${4:-2}
model="$build/models/base-en.bin"
[ -f "$model" ] || { echo "missing $model (build orlent_bench_models)" >&2; exit 1; }

work="$build/bench-meeting"
mkdir -p "$work"
cd "$work"

# run MINUTES: one transcription; prints "minutes wall_s peak_kib segments".
run() {
  local speech="speech-$(( $1 * 60 )).wav" status wall peak
  [ -f "$speech" ] || "$here/make-speech.sh" $(( $1 * 60 )) "$speech"
  /usr/bin/time -o time.txt -f '%x %e %M' "$build/bin/orlent-whisper" -m "$model" -nf -np -t "$threads" \
      "$speech" > "out-$1.txt" 2> "err-$1.txt" || true
  read -r status wall peak < <(tail -n1 time.txt)
  [ "$status" = 0 ] || { echo "status $status on $1 minutes" >&2; cat "err-$1.txt" >&2; exit 1; }
  echo "$1 $wall $peak $(grep -c '^\[' "out-$1.txt")"
}

echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-), $threads threads, -nf -np"
{ run "$short"; run "$long"; } | awk '
  { m[NR] = $1; w[NR] = $2; k[NR] = $3; s[NR] = $4
    printf "%3d min: %8.1f s, %6.2f s per audio minute, peak %7.1f MiB, %d segments\n",
           $1, $2, $2 / $1, $3 / 1024, $4 }
  END {
    growth = (w[2] / m[2]) / (w[1] / m[1]) - 1
    extra = (k[2] - k[1]) / 1024
    budget = 4 * 16000 * (m[2] - m[1]) * 60 / 1048576 * 1.05
    printf "time per audio minute grows by %+.1f %% (target at most +5 %%)\n", growth * 100
    printf "peak memory grows by %.1f MiB (budget %.1f MiB: the extra samples plus 5 %%)\n", extra, budget
  }'
for f in out-"$short".txt out-"$long".txt; do echo "$f: $(tail -n1 "$f")"; done

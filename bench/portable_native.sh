#!/usr/bin/env bash
# portable_native.sh PORTABLE_BUILD NATIVE_BUILD [RUNS] [SECONDS] [THREADS]
#
# What the portable library costs: orlent-whisper of a portable build (CPU
# back ends loaded at run time, the best for this processor chosen) against
# one of a native build (-DORLENT_PORTABLE=OFF: one static library compiled
# for this machine's own processor), same model, audio and options. 120 s of
# speech (or SECONDS), the base-shaped forged English model (from
# PORTABLE_BUILD/models; build orlent_bench_models), THREADS threads (2), -nf.
# The two run alternately RUNS times (3). Prints the best wall time and
# encoder time per window of each and the portable build's speed relative to
# the native one (native time / portable time; target at least 0.95).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage="usage: portable_native.sh PORTABLE_BUILD NATIVE_BUILD [RUNS] [SECONDS] [THREADS]"
portable=$(cd "${1:?$usage}" && pwd)
native=$(cd "${2:?$usage}" && pwd)
runs=${3:-3}
seconds=${4:-120}
threads=${5:-2}
model="$portable/models/base-en.bin"
[ -f "$model" ] || { echo "missing $model (build orlent_bench_models)" >&2; exit 1; }

work="$portable/bench-portable"
mkdir -p "$work"
cd "$work"
speech="speech-$seconds.wav"
[ -f "$speech" ] || "$here/make-speech.sh" "$seconds" "$speech"

# run TAG PROGRAM: one transcription; appends "tag wall_s encode_ms" to runs.txt.
run() {
  local status wall enc
  /usr/bin/time -o time.txt -f '%x %e' "$2" -m "$model" -nf -t "$threads" "$speech" >/dev/null 2>err.txt || true
  read -r status wall < <(tail -n1 time.txt)
  [ "$status" = 0 ] || { echo "$2: status $status" >&2; cat err.txt >&2; exit 1; }
  enc=$(sed -n 's/.*encode time = .*( *\([0-9.]*\) ms per run)/\1/p' err.txt)
  echo "$1 $wall $enc" >> runs.txt
  grep -m1 '^system_info' err.txt > "info-$1.txt"
}

: > runs.txt
for _ in $(seq "$runs"); do
  run portable "$portable/bin/orlent-whisper"
  run native "$native/bin/orlent-whisper"
done
echo "portable: $(cat info-portable.txt)"
echo "native:   $(cat info-native.txt)"
awk '
  { if (!($1 in w) || $2 < w[$1]) w[$1] = $2; if (!($1 in e) || $3 < e[$1]) e[$1] = $3 }
  END {
    printf "%-9s %10s %14s\n", "", "best_s", "encode_ms/run"
    printf "%-9s %10.2f %14.1f\n", "portable", w["portable"], e["portable"]
    printf "%-9s %10.2f %14.1f\n", "native", w["native"], e["native"]
    printf "portable speed / native speed: whole run %.3f, encoder %.3f (target >= 0.95)\n",
           w["native"] / w["portable"], e["native"] / e["portable"]
  }' runs.txt

#!/usr/bin/env bash
# transcriber_output.sh BUILD_DIR [RUNS] [SECONDS]
#
# The program's own cost around the recognition library: orlent-whisper with
# every plain transcript format on (text, WebVTT, SubRip, CSV, LRC, token
# scores) and its live segment lines, against bench_minimal_transcriber, which
# takes the same command line, loads the same model, decodes the same audio
# and calls whisper_full_parallel with the same parameters and nothing else.
# Ten minutes of speech (or SECONDS), the base-shaped forged model (build the target
# orlent_bench_models first). The two run alternately RUNS times each (3 by
# default); prints every run, then the best and median wall time and peak
# resident memory of each and their ratios (ours / peer). Targets: time ratio
# at most 1.02, memory ratio at most 1.05.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: transcriber_output.sh BUILD_DIR [RUNS] [SECONDS]}" && pwd)
runs=${2:-3}
seconds=${3:-600}
model="$build/models/base-en.bin"
ours="$build/bin/orlent-whisper"
peer="$build/bin/bench_minimal_transcriber"
for f in "$model" "$ours" "$peer"; do
  [ -e "$f" ] || { echo "missing $f (build orlent-whisper, bench_minimal_transcriber and orlent_bench_models)" >&2; exit 1; }
done

work="$build/bench-transcriber"
mkdir -p "$work"
cd "$work"
speech="speech-$seconds.wav"
[ -f "$speech" ] || "$here/make-speech.sh" "$seconds" "$speech"

# The same recognition settings for both; -nf keeps the random weights from
# retrying every window at higher temperatures.
common=(-m "$model" -nf)
formats=(-otxt -ovtt -osrt -ocsv -olrc -ls -of "$work/out")

# timed CMD...: prints "seconds peak_kib" of one run; its output is dropped.
timed() {
  local status s k
  /usr/bin/time -o time.txt -f '%x %e %M' "$@" >/dev/null 2>/dev/null || true
  read -r status s k < <(tail -n1 time.txt)
  [ "$status" = 0 ] || { echo "$1 ended with status $status" >&2; return 1; }
  echo "$s $k"
}

: > runs.txt
for i in $(seq "$runs"); do
  rm -f out.*
  t=$(timed "$ours" "${common[@]}" "${formats[@]}" "$speech")
  for ext in txt vtt srt csv lrc score.txt; do
    [ -s "out.$ext" ] || { echo "orlent-whisper wrote no out.$ext" >&2; exit 1; }
  done
  echo "ours $t" | tee -a runs.txt
  t=$(timed "$peer" "${common[@]}" "$speech")
  echo "peer $t" | tee -a runs.txt
done

awk '
  function sort(a, n,   i, j, t) { for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j-1] > a[j]; j--) { t = a[j]; a[j] = a[j-1]; a[j-1] = t } }
  function median(a, n) { return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
  { n[$1]++; s[$1, n[$1]] = $2; k[$1, n[$1]] = $3 }
  END {
    for (w in n) {
      for (i = 1; i <= n[w]; i++) { ts[i] = s[w, i]; ks[i] = k[w, i] }
      sort(ts, n[w]); sort(ks, n[w])
      best[w] = ts[1]; med[w] = median(ts, n[w]); mem[w] = ks[n[w]]
    }
    printf "%-6s %10s %10s %12s\n", "", "best_s", "median_s", "peak_MiB"
    printf "%-6s %10.2f %10.2f %12.1f\n", "ours", best["ours"], med["ours"], mem["ours"] / 1024
    printf "%-6s %10.2f %10.2f %12.1f\n", "peer", best["peer"], med["peer"], mem["peer"] / 1024
    printf "ratio  time best %.4f, time median %.4f (target <= 1.02), peak memory %.4f (target <= 1.05)\n",
           best["ours"] / best["peer"], med["ours"] / med["peer"], mem["ours"] / mem["peer"]
  }' runs.txt

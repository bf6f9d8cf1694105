#!/usr/bin/env bash
# openblas.sh BUILD_DIR [SHAPES] [THREADS] [RUNS] [SECONDS]
#
# The recognition library with and without its OpenBLAS back end, in the same
# run: BUILD_DIR, a portable build configured with -DORLENT_OPENBLAS=ON (which
# needs Debian's libopenblas-dev), is installed twice, once without
# lib/orlent/libggml-blas.so, so both trees hold the very same binaries and
# differ only in that module. orlent-whisper transcribes 30 s
# of speech (or SECONDS) with the forged English models of each shape (tiny,
# base by default; build orlent_bench_models first) at each thread count (1 and
# 2 by default), plain and OpenBLAS alternately RUNS times (3). Prints the
# best encoder time per window and the best wall time of each, their ratios
# (plain / OpenBLAS: above 1 means OpenBLAS is faster), and whether both
# chose the same tokens for the first segment (from the full JSON).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: openblas.sh BUILD_DIR [SHAPES] [THREADS] [RUNS] [SECONDS]}" && pwd)
shapes=${2:-tiny base}
threads=${3:-1 2}
runs=${4:-3}
seconds=${5:-30}

work="$build/bench-openblas"
mkdir -p "$work"
cd "$work"
rm -rf plain blas
cmake --install "$build" --prefix "$work/blas" --component orlent >/dev/null
[ -f blas/lib/orlent/libggml-blas.so ] || { echo "$build has no OpenBLAS back end (ORLENT_OPENBLAS off?)" >&2; exit 1; }
cp -a blas plain
rm plain/lib/orlent/libggml-blas.so
speech="speech-$seconds.wav"
[ -f "$speech" ] || "$here/make-speech.sh" "$seconds" "$speech"

echo "OPENBLAS_CORETYPE=${OPENBLAS_CORETYPE:-<unset>} OPENBLAS_NUM_THREADS=${OPENBLAS_NUM_THREADS:-<unset>}" \
     "libopenblas0 $(dpkg-query -W -f='${Version}' libopenblas0-pthread 2>/dev/null || echo '?')" \
     "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-)"

# run TREE SHAPE THREADS TAG: one transcription; appends "tag encode_ms wall_s"
# to runs.txt and leaves the full JSON in TAG.json.
run() {
  local tree=$1 shape=$2 t=$3 tag=$4 status wall enc blas
  /usr/bin/time -o time.txt -f '%x %e' "$tree/bin/orlent-whisper" -m "$build/models/$shape-en.bin" -nf -t "$t" \
      -ojf -of "$tag" "$speech" >/dev/null 2>err.txt || true
  read -r status wall < <(tail -n1 time.txt)
  [ "$status" = 0 ] || { echo "$tree: status $status" >&2; cat err.txt >&2; exit 1; }
  enc=$(sed -n 's/.*encode time = .*( *\([0-9.]*\) ms per run)/\1/p' err.txt)
  if grep -q 'loaded BLAS backend' err.txt; then blas=blas; else blas=plain; fi
  [ "$blas" = "$tree" ] || { echo "$tree tree: BLAS back end loaded: $blas" >&2; exit 1; }
  echo "$tag $enc $wall" >> runs.txt
}

# The token ids of the first segment of a full JSON transcript (the writer
# indents with tabs: a segment closes with two).
first_tokens() {
  awk '/"tokens"/ { on = 1 } on && /"id"/ { gsub(/[^0-9]/, "", $0); printf "%s ", $0 } on && /^\t\t}/ { exit }' "$1"
}

printf '%-5s %3s %14s %14s %7s %10s %10s %7s  %s\n' shape thr plain_enc_ms blas_enc_ms ratio plain_s blas_s ratio first_segment
for shape in $shapes; do
  [ -f "$build/models/$shape-en.bin" ] || { echo "missing $build/models/$shape-en.bin" >&2; exit 1; }
  for t in $threads; do
    : > runs.txt
    for _ in $(seq "$runs"); do
      run plain "$shape" "$t" plain
      run blas "$shape" "$t" blas
    done
    a=$(first_tokens plain.json); b=$(first_tokens blas.json)
    if [ "$a" = "$b" ]; then same="same tokens ($(wc -w <<< "$a"))"; else same="differ: plain [$a] blas [$b]"; fi
    awk -v shape="$shape" -v t="$t" -v same="$same" '
      { if (!($1 in e) || $2 < e[$1]) e[$1] = $2; if (!($1 in w) || $3 < w[$1]) w[$1] = $3 }
      END { printf "%-5s %3d %14.1f %14.1f %7.3f %10.2f %10.2f %7.3f  %s\n", shape, t, e["plain"], e["blas"],
                   e["plain"] / e["blas"], w["plain"], w["blas"], w["plain"] / w["blas"], same }' runs.txt
  done
done

#!/usr/bin/env bash
# model_types.sh BUILD_DIR [SECONDS]
#
# The released shapes a user downloads (tiny, base, small-released, medium,
# large-v3-turbo; multilingual, turbo with the v3 vocabulary) in the weight
# types f16, q8_0, q5_1 and q4_0 (SHAPES and TYPES in the environment
# choose others), forged once into BUILD_DIR/models/bench (random weights,
# the real cost). Per model, with two threads (THREADS): the encoder's time
# for one 30 s window and the decoder's per token over 64 steps (TOKENS)
# by bench_model_speed, then orlent-whisper over SECONDS (120) of speech with
# -nf (random weights fail every quality check; a real model seldom retries)
# for the real-time factor (wall time over the speech's length) and the
# peak resident memory. Each run must end with status 0 and write a full
# JSON transcript with at least one segment; the words of random weights
# mean nothing. Prints every model's line as it is measured, then the table
# with the encoder's efficiency against the machine's fp32 FMA peak on the
# same threads, the rate of one of its MLP products measured alone
# (bench_model_speed --matmul) and the share of the encoder's time the
# weight-matrix products would take at that rate (the rest goes to
# attention, convolutions, norms and conversions), whether the model keeps
# up with live input with 30 % headroom (real-time factor at most 1/1.3),
# the layouts the library repacked the matrices into, and the CPU back end
# it loaded.
# Run it alone on its CPUs, e.g. taskset -c 4,5; it took 49 minutes on two
# cores of a busy machine (README).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: model_types.sh BUILD_DIR [SECONDS]}" && pwd)
seconds=${2:-120}
shapes=${SHAPES:-tiny base small-released medium large-v3-turbo}
types=${TYPES:-f16 q8_0 q5_1 q4_0}
threads=${THREADS:-2}
tokens=${TOKENS:-64}
forge="$build/bin/orlent-forge-model"
speed="$build/bin/bench_model_speed"
ours="$build/bin/orlent-whisper"
for f in "$forge" "$speed" "$ours"; do
  [ -x "$f" ] || { echo "missing $f (build orlent-forge-model, bench_model_speed and orlent-whisper)" >&2; exit 1; }
done

models="$build/models/bench"
work="$build/bench-model-types"
mkdir -p "$models" "$work"
cd "$work"
speech="speech-$seconds.wav"
[ -f "$speech" ] || "$here/make-speech.sh" "$seconds" "$speech"

# Forged before anything is timed.
for shape in $shapes; do
  vocab=multi
  [ "$shape" = large-v3-turbo ] && vocab=v3
  for type in $types; do
    model="$models/$shape-$type.bin"
    [ -f "$model" ] || { echo "forging $model" >&2; "$forge" --shape "$shape" --vocab "$vocab" --type "$type" --seed 1 -o "$model"; }
  done
done

# value KEY FILE: the value of a "key value" line.
value() { sed -n "s/^$1 //p" "$2" | head -n1; }

"$speed" --fma-peak "$threads" > peak.txt
peak=$(value peak_fp32_gflops peak.txt)
echo "fp32 FMA peak, $threads threads: $peak GFLOP/s" >&2

: > rows.txt
for shape in $shapes; do
  for type in $types; do
    model="$models/$shape-$type.bin"
    "$speed" "$model" "$threads" "$tokens" > speed.txt
    rm -f out.json
    /usr/bin/time -o time.txt -f '%x %e %M' "$ours" -m "$model" -t "$threads" -nf -np -ojf -of out "$speech" \
      >/dev/null 2>run.err || true
    read -r status wall peak_kib < <(tail -n1 time.txt)
    [ "$status" = 0 ] || { echo "$shape $type: orlent-whisper ended with status $status" >&2; tail -n5 run.err >&2; exit 1; }
    segments=$(python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["transcription"]))' out.json) ||
      { echo "$shape $type: no valid out.json" >&2; exit 1; }
    [ "$segments" -ge 1 ] || { echo "$shape $type: the transcript has no segment" >&2; exit 1; }
    "$speed" --matmul "$(value width speed.txt)" "$type" "$threads" > matmul.txt
    row="$shape $type $(( $(stat -c %s "$model") / 1000000 )) $(value encoder_ms speed.txt) \
$(value decoder_ms_per_token speed.txt) $(value encoder_gflops speed.txt) $wall $peak_kib $segments \
$(value repacked speed.txt) $(value encoder_matrix_gflops speed.txt) $(value matmul_gflops matmul.txt)"
    echo "$row" | tee -a rows.txt >&2
  done
done

echo "CPU back end: $(value cpu_backend speed.txt); system: $(value system_info speed.txt)"
echo "$threads threads; fp32 FMA peak $peak GFLOP/s; $seconds s of speech; decoder over $tokens tokens"
awk -v peak="$peak" -v seconds="$seconds" '
  BEGIN {
    printf "%-15s %-5s %7s %8s %10s %8s %8s %8s %6s %8s %8s %5s %s\n", "shape", "type", "size_MB", "enc_ms",
           "dec_ms/tok", "eff_fp32", "mm_GF/s", "mm_share", "rtf", "peak_MiB", "segments", "live", "repacked"
  }
  {
    eff = $6 / ($4 / 1000) / peak
    share = ($11 / $12) / ($4 / 1000)
    rtf = $7 / seconds
    printf "%-15s %-5s %7d %8.0f %10.1f %8.2f %8.1f %8.2f %6.3f %8.1f %8d %5s %s\n", $1, $2, $3, $4, $5, eff, $12,
           share, rtf, $8 / 1024, $9, rtf <= 1 / 1.3 ? "yes" : "no", $10
  }' rows.txt

#!/usr/bin/env bash
# run.sh OUT_DIR [options]: synthesise, train, write, cross-check and
# evaluate the voice-activity detector, seeded, in slices a shared machine
# can interleave with other work (tools/train/slices.sh).
#
#   --seed S          seed of everything (default 1)
#   --recordings N    training recordings to synthesise (default 550)
#   --hard F          share of them of the hard kinds, babble, reverb and
#                     steady noise (recordings.py; default 0)
#   --steps N         training steps (default 1400)
#   --offset-weight W weight in the loss of the silent chunks after an end of
#                     speech (train.py; default 1)
#   --offset-chunks N how many of them (default 8)
#   --precision P     the training's matrices, bfloat16 (default) or float32
#                     (train.py)
#   --batch B         stretches a step (default 16)
#   --chunks T        chunks of 32 ms a stretch (default 256)
#   --threads T       training threads (default 2)
#   --jobs J          synthesis processes (default: the number of cores)
#   --eval-every K    validation (and checkpoint) every K steps (default 100)
#   --clips C         evaluation clips (default 42)
#   --slice M         minutes a heavy step holds the machine's lock (default 18)
#   --build DIR       the build whose libwhisper.so cross-checks and evaluates
#                     (default build/ of this checkout)
#
# Writes OUT_DIR/data (the recordings), OUT_DIR/eval (the evaluation sets),
# OUT_DIR/detector.pt (checkpoint), OUT_DIR/trained-vad.bin and its .xz with
# SHA-256 sums, OUT_DIR/training.log and OUT_DIR/evaluation.json. Stopped at
# any point, the same command goes on where it was. A cross-check of the
# written file against PyTorch that fails fails the run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: run.sh OUT_DIR [--seed S] [--recordings N] [--steps N] ...}
shift
seed=1 recordings=550 hard=0 offset_weight=1 offset_chunks=8 precision=bfloat16 steps=1400 batch=16 chunks=256 threads=2 jobs=$(nproc) eval_every=100 clips=42 slice=18
build="$here/../../build"
while [ $# -gt 0 ]; do
  case "$1" in
    --seed) seed=$2 ;;
    --recordings) recordings=$2 ;;
    --hard) hard=$2 ;;
    --steps) steps=$2 ;;
    --offset-weight) offset_weight=$2 ;;
    --offset-chunks) offset_chunks=$2 ;;
    --precision) precision=$2 ;;
    --batch) batch=$2 ;;
    --chunks) chunks=$2 ;;
    --threads) threads=$2 ;;
    --jobs) jobs=$2 ;;
    --eval-every) eval_every=$2 ;;
    --clips) clips=$2 ;;
    --slice) slice=$2 ;;
    --build) build=$(realpath "$2") ;;
    *) echo "run.sh: unknown option $1" >&2; exit 64 ;;
  esac
  shift 2
done

. "$here/../train/slices.sh"
require_trainer_tools
mkdir -p "$out"

log "synthesising $recordings recordings (seed $seed, $jobs processes)"
sliced "$python" "$here/recordings.py" --out "$out/data" --recordings "$recordings" --seed "$seed" \
  --hard "$hard" --jobs "$jobs" --max-minutes "$slice"

if [ ! -f "$out/eval/done" ]; then
  log "synthesising the evaluation sets"
  heavy "$python" "$here/evaluation_sets.py" "$out/eval" --seed "$seed" --clips "$clips"
  touch "$out/eval/done"
fi

if [ ! -f "$out/detector.pt.history.json" ]; then
  log "training: $steps steps of $batch x $chunks chunks, $threads threads"
  resumable "$out/detector.pt" "$out/training.log" \
    "$python" "$here/train.py" --data "$out/data" --out "$out/detector.pt" --steps "$steps" \
    --batch "$batch" --chunks "$chunks" --seed "$seed" --threads "$threads" --eval-every "$eval_every" \
    --offset-weight "$offset_weight" --offset-chunks "$offset_chunks" \
    --precision "$precision" --max-minutes "$slice"
fi

log "writing the library's file"
"$python" "$here/write_detector.py" "$out/detector.pt" "$out/trained-vad.bin"
xz -9 -T1 -k -f "$out/trained-vad.bin"
(cd "$out" && sha256sum trained-vad.bin trained-vad.bin.xz > SHA256SUMS)
cat "$out/SHA256SUMS"

if [ ! -f "$build/lib/orlent/libwhisper.so.1" ]; then
  log "no $build/lib/orlent/libwhisper.so.1: build the project, then run this again to cross-check and evaluate"
  exit 1
fi
log "cross-checking the written file against the checkpoint"
heavy "$python" "$here/crosscheck.py" --checkpoint "$out/detector.pt" --model "$out/trained-vad.bin" \
  --set "$out/eval/clips" --build "$build" | tee "$out/crosscheck.log"
baseline=()
[ -f "$build/models/vad.bin" ] && baseline=(--baseline "$build/models/vad.bin")
log "evaluating through the library with orlent-whisper's default options"
heavy "$python" "$here/evaluate.py" --model "$out/trained-vad.bin" --sets "$out/eval" --build "$build" \
  "${baseline[@]}" --summary "$out/evaluation.json" > "$out/evaluation.log"
cat "$out/evaluation.json"
log "done"

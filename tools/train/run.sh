#!/usr/bin/env bash
# run.sh OUT_DIR [options]: synthesise, train, export, cross-check and
# score, seeded, in slices a shared machine can interleave with other work.
#
#   --seed S        seed of everything (default 1)
#   --meetings N    training meetings to synthesise (default 2000)
#   --phases P      CTX:STEPS[:BATCH],... (default 384:3000,1500:12000:4; see train.py)
#   --model-shape   STATE:HEADS:AUDIO_LAYERS:TEXT_LAYERS (default 192:3:4:3)
#   --threads T     training threads (default 2)
#   --jobs J        synthesis processes (default: the number of cores)
#   --batch B       windows a step (default 16)
#   --eval-every K  validation (and checkpoint) every K steps (default 500)
#   --clips C       recordings in each single-sentence evaluation set (default 24)
#   --slice M       minutes a heavy step holds the machine's lock (default 18)
#   --init FILE     start from this model file (its width and heads; see train.py)
#   --lr R, --warmup N, --ctc-weight W, --clean-steps N   see train.py
#   --first-only    transcripts end after a window's first sentence (windows.py)
#   --clip-recordings N  synthesise N of the clip model's recordings (meetings.py
#                   --clips) into OUT_DIR/clips and mix them into every step
#   --clip-windows K, --ramp-steps N, --patience N, --clip-limit W,
#   --next-start-weight W   see train.py
#   --probe-every K every K steps the held-out meeting and clips through the
#                   program; the best checkpoint (model.pt.best) is the one exported
#   --precision P   bfloat16 (default) or float32, which runs on OpenBLAS
#                   (libopenblas0-openmp) when it is installed
#
# Writes OUT_DIR/data (the meetings; kept and grown when asked for more),
# OUT_DIR/eval (the evaluation sets), OUT_DIR/model.pt (checkpoint),
# OUT_DIR/trained-en.bin and its .xz with SHA-256 sums, OUT_DIR/training.log
# (the training's progress and validation lines) and OUT_DIR/evaluation.json
# (every set's figures through build/bin/orlent-whisper, default options).
# Synthesis and training run at low priority under the heavy-job lock, at
# most --slice minutes at a time; between slices the lock is free for
# others. Stopped at any point, the same command goes on where it was.
# A failed cross-check of the exported file against PyTorch fails the run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: run.sh OUT_DIR [--seed S] [--meetings N] [--phases P] [--model-shape S:H:A:T] ...}
shift
seed=1 meetings=2000 phases=384:3000,1500:12000:4 shape=192:3:4:3 threads=2 jobs=$(nproc) batch=16
eval_every=500 clips=24 slice=18 clip_recordings=0 probe_every=0
learning=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seed) seed=$2 ;;
    --meetings) meetings=$2 ;;
    --phases) phases=$2 ;;
    --model-shape) shape=$2 ;;
    --threads) threads=$2 ;;
    --jobs) jobs=$2 ;;
    --batch) batch=$2 ;;
    --eval-every) eval_every=$2 ;;
    --clips) clips=$2 ;;
    --slice) slice=$2 ;;
    --init) learning+=(--init "$(realpath "$2")") ;;
    --lr|--warmup|--ctc-weight|--clean-steps|--clip-windows|--ramp-steps|--patience|--clip-limit|--precision|\
    --next-start-weight)
      learning+=("$1" "$2") ;;
    --first-only) learning+=("$1"); shift; continue ;;
    --clip-recordings) clip_recordings=$2 ;;
    --probe-every) probe_every=$2 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 64 ;;
  esac
  shift 2
done
IFS=: read -r state heads audio_layers text_layers <<< "$shape"

. "$here/slices.sh"
require_trainer_tools
mkdir -p "$out"

log "synthesising $meetings meetings (seed $seed, $jobs processes)"
sliced "$python" "$here/meetings.py" --out "$out/data" --meetings "$meetings" --seed "$seed" --jobs "$jobs" \
  --max-minutes "$slice"
if [ "$clip_recordings" -gt 0 ]; then
  log "synthesising $clip_recordings of the clip model's recordings"
  sliced "$python" "$here/meetings.py" --clips --out "$out/clips" --meetings "$clip_recordings" --seed "$seed" \
    --jobs "$jobs" --max-minutes "$slice"
  learning+=(--clip-data "$out/clips")
fi

if [ ! -f "$out/eval/done" ]; then
  log "synthesising the evaluation sets"
  heavy "$python" "$here/evalsets.py" "$out/eval" --seed "$seed" --clips "$clips"
  touch "$out/eval/done"
fi

binary="$here/../../build/bin/orlent-whisper"
if [ "$probe_every" -gt 0 ]; then
  [ -x "$binary" ] || { log "no $binary: build the project first, the probes run it"; exit 1; }
  learning+=(--probe-every "$probe_every" --probe-sets "$out/eval" --binary "$(realpath "$binary")")
fi
# Debian's PyTorch does its float32 matrices through the reference BLAS
# unless OpenBLAS is put first; only the trainer's processes get it.
openblas=/usr/lib/x86_64-linux-gnu/openblas-openmp
if [ -f "$openblas/libblas.so.3" ]; then
  export LD_LIBRARY_PATH="$openblas${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
fi

# A checkpoint without the history a finished run writes is a stopped run:
# go on from it.
if [ ! -f "$out/model.pt.history.json" ]; then
  log "training: phases $phases, shape $shape, batch $batch, $threads threads ${learning[*]}"
  resumable "$out/model.pt" "$out/training.log" \
    "$python" "$here/train.py" --data "$out/data" --out "$out/model.pt" --phases "$phases" \
    --seed "$seed" --threads "$threads" --batch "$batch" --eval-every "$eval_every" \
    --state "$state" --heads "$heads" --audio-layers "$audio_layers" --text-layers "$text_layers" \
    "${learning[@]}" --max-minutes "$slice"
fi

# The probes' best checkpoint, where they kept one.
checkpoint="$out/model.pt"
[ -f "$out/model.pt.best" ] && checkpoint="$out/model.pt.best"
log "exporting $checkpoint"
"$python" "$here/export.py" "$checkpoint" "$out/trained-en.bin"
xz -9 -T1 -k -f "$out/trained-en.bin"
(cd "$out" && sha256sum trained-en.bin trained-en.bin.xz > SHA256SUMS)
cat "$out/SHA256SUMS"

if [ ! -x "$binary" ]; then
  log "no $binary: build the project, then run this again to cross-check and score"
  exit 1
fi
log "cross-checking the exported file against the checkpoint"
heavy "$python" "$here/crosscheck.py" --binary "$binary" --checkpoint "$checkpoint" \
  --model "$out/trained-en.bin" --set "$out/eval/training-voices" --limit 10
log "scoring the evaluation sets with default options"
heavy "$python" "$here/evaluate.py" --binary "$binary" --model "$out/trained-en.bin" \
  --sets "$out/eval" --threads "$threads" --summary "$out/evaluation.json" | tee "$out/evaluation.log"
log "done"

#!/usr/bin/env bash
# run.sh OUT_DIR [options]: synthesise, train, export and score, seeded.
#
#   --seed S        seed of everything (default 1)
#   --clips N       training clips to synthesise (default 30000)
#   --phases P      CTX:STEPS,... (default 384:6000,1500:1500; see train.py)
#   --threads T     training threads (default 2)
#   --jobs J        synthesis processes (default: the number of cores)
#   --batch B       clips a step (default 16)
#   --eval-every K  validation (and checkpoint) every K steps (default 500)
#   --score N       score only the first N held-out clips (default all 60)
#
# Writes OUT_DIR/data (the training set; kept, and reused when a later run
# asks for the same clips and seed), OUT_DIR/held-out (the held-out WAVs),
# OUT_DIR/model.pt (checkpoint), OUT_DIR/trained-en.bin and its .xz with
# SHA-256 sums, and OUT_DIR/evaluation.json (word error rate and segment
# times through build/bin/orlent-whisper with default options, when built).
# Every heavy step runs under the machine's heavy-job lock at low priority.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: run.sh OUT_DIR [--seed S] [--clips N] [--phases P] [--threads T] [--jobs J] [--batch B]}
shift
seed=1 clips=30000 phases=384:6000,1500:1500 threads=2 jobs=$(nproc) batch=16 eval_every=500 score=0
while [ $# -gt 0 ]; do
  case "$1" in
    --seed) seed=$2 ;;
    --clips) clips=$2 ;;
    --phases) phases=$2 ;;
    --threads) threads=$2 ;;
    --jobs) jobs=$2 ;;
    --batch) batch=$2 ;;
    --eval-every) eval_every=$2 ;;
    --score) score=$2 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 64 ;;
  esac
  shift 2
done

python=/usr/bin/python3
if ! "$python" -c 'import torch, numpy' 2>/dev/null; then
  echo "run.sh: $python lacks torch; see tools/train/README.md" >&2
  exit 1
fi
# PyTorch's large temporary tensors: without these glibc hands every one
# back to the kernel and faults it in again, which makes big operations
# tens of times slower.
export MALLOC_MMAP_MAX_=0 MALLOC_TRIM_THRESHOLD_=1000000000000 MALLOC_TOP_PAD_=268435456
heavy() { flock /tmp/orlent-heavy.lock nice -n 19 "$@"; }
mkdir -p "$out"
log() { echo "run.sh: [$(date -u +%H:%M:%S)] $*"; }

if ! grep -qs "\"clips\": $clips, \"seed\": $seed," "$out/data/synth.json"; then
  # Resumes an interrupted set and grows or cuts a finished one.
  log "synthesising $clips clips (seed $seed, $jobs processes)"
  heavy "$python" "$here/synth.py" --out "$out/data" --clips "$clips" --seed "$seed" --jobs "$jobs"
fi
log "synthesising the held-out clips"
"$python" "$here/synth.py" --held-out "$out/held-out" --seed "$seed"

# A checkpoint without the history a finished run writes is a stopped run
# (SIGINT or SIGTERM to train.py): go on from it.
resume=()
if [ -f "$out/model.pt" ] && [ ! -f "$out/model.pt.history.json" ]; then resume=(--resume); fi
log "training: phases $phases, batch $batch, $threads threads ${resume[*]}"
heavy "$python" "$here/train.py" --data "$out/data" --out "$out/model.pt" --phases "$phases" \
  --seed "$seed" --threads "$threads" --batch "$batch" --eval-every "$eval_every" "${resume[@]}"

log "exporting"
"$python" "$here/export.py" "$out/model.pt" "$out/trained-en.bin"
xz -9 -T1 -k -f "$out/trained-en.bin"
(cd "$out" && sha256sum trained-en.bin trained-en.bin.xz > SHA256SUMS)
cat "$out/SHA256SUMS"

binary="$here/../../build/bin/orlent-whisper"
if [ -x "$binary" ]; then
  log "cross-checking the exported file against the checkpoint"
  "$python" "$here/crosscheck.py" --binary "$binary" --checkpoint "$out/model.pt" \
    --model "$out/trained-en.bin" --held-out "$out/held-out" --limit 10 || true
  log "scoring the held-out clips with default options"
  heavy "$python" "$here/evaluate.py" --binary "$binary" --model "$out/trained-en.bin" \
    --held-out "$out/held-out" --threads "$threads" --limit "$score" --summary "$out/evaluation.json"
else
  log "no $binary: build the project, then run evaluate.py"
fi
log "done"

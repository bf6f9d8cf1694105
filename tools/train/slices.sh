# slices.sh: sourced by the trainers' run.sh scripts (tools/train/,
# tools/train-vad/). Heavy steps run at the lowest priority under the
# machine's heavy-job lock, at most a slice at a time, so that a shared
# machine interleaves them with other work; a step stopped at the end of a
# slice (exit status 3) is started again after the lock has been free for
# a while, and goes on where it was.

# PyTorch's large temporary tensors: without these glibc hands every one
# back to the kernel and faults it in again, which makes big operations
# tens of times slower. OpenMP threads that spin while they wait take a
# shared machine's cores from everyone else.
export MALLOC_MMAP_MAX_=0 MALLOC_TRIM_THRESHOLD_=1000000000000 MALLOC_TOP_PAD_=268435456
export OMP_WAIT_POLICY=PASSIVE
# With the kernel's automatic grouping (sched_autogroup), nice only ranks
# the processes of one session against each other, and a run started with
# setsid is a session of its own: it took a full half of this machine from
# a test suite beside it. Lowering the session's group as well makes it yield.
echo 19 > /proc/self/autogroup 2>/dev/null || true

# require_trainer_tools: sets python to the interpreter with PyTorch, or
# ends the run naming what is missing.
require_trainer_tools() {
  python=/usr/bin/python3
  if ! "$python" -c 'import torch, numpy' 2>/dev/null; then
    echo "run.sh: $python lacks torch; see tools/train/README.md" >&2
    exit 1
  fi
  local tool
  for tool in espeak-ng flite festival sox ffmpeg xz; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing; see tools/train/README.md" >&2; exit 1; }
  done
}

# ORLENT_HEAVY_LOCK names another lock file, so that two trainers given
# different cores need not wait for each other.
heavy() { flock "${ORLENT_HEAVY_LOCK:-/tmp/orlent-heavy.lock}" nice -n 19 "$@"; }
log() { echo "run.sh: [$(date -u +%H:%M:%S)] $*"; }

# sliced CMD...: runs CMD under the lock until it exits 0; exit status 3
# means "stopped at the end of a slice, run me again".
sliced() {
  local status
  while true; do
    status=0
    heavy "$@" || status=$?
    [ "$status" -eq 0 ] && return 0
    [ "$status" -ne 3 ] && return "$status"
    log "slice done; the lock is free for a while"
    sleep 30
  done
}

# resumable CHECKPOINT LOG CMD...: like sliced for a trainer, whose output
# is appended to LOG: CMD gets --resume whenever CHECKPOINT exists (a run
# stopped earlier, or the slice before).
resumable() {
  local checkpoint=$1 logfile=$2 status
  shift 2
  while true; do
    local resume=()
    [ -f "$checkpoint" ] && resume=(--resume)
    set +e
    heavy "$@" "${resume[@]}" 2>&1 | tee -a "$logfile"
    status=${PIPESTATUS[0]}
    set -e
    [ "$status" -eq 0 ] && return 0
    [ "$status" -ne 3 ] && { log "training failed (exit status $status)"; return "$status"; }
    log "training slice done; the lock is free for a while"
    sleep 30
  done
}

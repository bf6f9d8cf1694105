#!/usr/bin/env bash
# fuzz-campaign.sh FUZZ_BUILD_DIR [CPU_SECONDS] [HARNESS...]
#
# Runs orlent-whisper's libFuzzer harnesses one after the other, each until
# it has used CPU_SECONDS of processor time (default 600), one at a time on
# the machine (under /tmp/orlent-heavy.lock, one run of at most CPU_SECONDS of
# wall time per hold). FUZZ_BUILD_DIR is a build made
# with -DORLENT_FUZZ=ON and clang. Corpora grow in FUZZ_BUILD_DIR/fuzz/corpus
# (seeded by make-fuzz-seeds.sh), findings land in FUZZ_BUILD_DIR/fuzz/findings,
# and one line per harness (executions, CPU seconds, findings) is appended to
# FUZZ_BUILD_DIR/fuzz/summary.txt. A finding ends that harness's run; the
# campaign goes on with the next.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: fuzz-campaign.sh FUZZ_BUILD_DIR [CPU_SECONDS] [HARNESS...]}" && pwd)
budget=${2:-600}
shift 2 2>/dev/null || shift $#
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(command_line audio_wav audio_mp3 audio_flac audio_vorbis audio_opus
                                          transcript grammar_parser)
work="$build/fuzz"
mkdir -p "$work/corpus" "$work/findings" "$work/logs"
[ -d "$work/seeds" ] || "$here/make-fuzz-seeds.sh" "$work/seeds"
mkdir -p "$work/seeds/grammar_parser"
cp -n "$here/../transcriber/fuzz/grammar/"* "$work/seeds/grammar_parser/"

for h in "${harnesses[@]}"; do
  bin="$build/bin/${h}_fuzz"
  [ -x "$bin" ] || { echo "$h: no harness at $bin" >> "$work/summary.txt"; continue; }
  corpus="$work/corpus/$h"
  findings="$work/findings/$h"
  mkdir -p "$corpus" "$findings"
  cpu=0 execs=0 runs=0 status=0
  while awk -v c="$cpu" -v b="$budget" 'BEGIN{exit !(c < b - 5)}'; do
    left=$(awk -v c="$cpu" -v b="$budget" 'BEGIN{printf "%d", b - c + 5}')
    log="$work/logs/$h.$runs.log"
    flock /tmp/orlent-heavy.lock /usr/bin/time -f '%U %S' -o "$work/logs/$h.$runs.time" \
      "$bin" -max_total_time="$left" -close_fd_mask=3 -print_final_stats=1 -rss_limit_mb=4096 \
      -timeout=30 -artifact_prefix="$findings/" "$corpus" "$work/seeds/$h" > "$log" 2>&1
    status=$?
    read -r user sys < <(tail -n1 "$work/logs/$h.$runs.time")
    cpu=$(awk -v c="$cpu" -v u="$user" -v s="$sys" 'BEGIN{printf "%.1f", c + u + s}')
    n=$(awk '/stat::number_of_executed_units:/ {print $2}' "$log" | tail -n1)
    execs=$((execs + ${n:-0}))
    runs=$((runs + 1))
    # A finding ends the run early: stop here and report it.
    [ $status -eq 0 ] || break
    # On a busy machine a run gets less processor time than wall time; give
    # a job waiting for the slot its turn before the next run.
    awk -v c="$cpu" -v b="$budget" 'BEGIN{exit !(c < b - 5)}' && sleep 20
  done
  found=$(find "$findings" -type f | wc -l)
  printf '%s: %d executions in %.0f CPU s over %d run(s), corpus %d, findings %d, last status %d\n' \
    "$h" "$execs" "$cpu" "$runs" "$(find "$corpus" -type f | wc -l)" "$found" "$status" >> "$work/summary.txt"
done

#!/usr/bin/env bash
# live_input.sh BUILD_DIR [MINUTES] [SPEED] [THREADS]
#
# Live transcription against the batch run of the same recording, in the same
# run: MINUTES (10) of speech as a recorder delivers it (mono 32-bit float at
# 48 kHz), once written to a file and transcribed whole (--raw-f32 48000 from
# the file on standard input), once piped in at SPEED (2) times real time by
# orlent-pipe-feeder and transcribed while it arrives (--live). The
# base-shaped forged English model (build orlent_bench_models), THREADS
# threads (2), -nf and -np.
#
# Prints, for each: the wall time, the processor time (user + system) and the
# peak resident memory; for the live run also the time from the end of the
# input (the feeder's exit) to the program's exit. Targets: that wait at most
# 0.1 x the batch run's wall time; processor time at most 5 % above batch.
# Then whether both wrote the same transcript.
#
# Run it on a quiet machine; on a shared one, under the heavy-job lock:
#   flock /tmp/orlent-heavy.lock bench/live_input.sh build
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: live_input.sh BUILD_DIR [MINUTES] [SPEED] [THREADS]}" && pwd)
minutes=${2:-10}
speed=${3:-2}
threads=${4:-2}
model="$build/models/base-en.bin"
[ -f "$model" ] || { echo "missing $model (build orlent_bench_models)" >&2; exit 1; }

work="$build/bench-live"
mkdir -p "$work"
cd "$work"
speech="speech-$(( minutes * 60 )).wav"
raw="speech-$(( minutes * 60 ))-48k-first-loudest.f32"
[ -f "$speech" ] || "$here/make-speech.sh" $(( minutes * 60 )) "$speech"
# The first 10 s 3 dB above the rest: the loudest moment lies in the first
# window, so that the live run's spectrogram is clamped as the whole file's
# and the transcripts must be the same (the speech repeats one sentence,
# whose loudest frame differs by a hair from one repeat to the next).
if [ ! -f "$raw" ]; then
  sox -q -D "$speech" -r 48000 -e floating-point -b 32 -t raw "$raw.first" trim 0 10
  sox -q -D "$speech" -r 48000 -e floating-point -b 32 -t raw "$raw.rest" trim 10 vol 0.7
  cat "$raw.first" "$raw.rest" > "$raw"
  rm "$raw.first" "$raw.rest"
fi

whisper=("$build/bin/orlent-whisper" -m "$model" -nf -np -t "$threads" --raw-f32 48000 -otxt)

echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-), $threads threads, -nf -np," \
     "$minutes min at ${speed}x real time, load $(cut -d' ' -f1-3 /proc/loadavg)"

# Batch: the whole recording on standard input from the file.
/usr/bin/time -o batch-time.txt -f '%x %e %U %S %M' "${whisper[@]}" -of batch - < "$raw" > batch-out.txt 2> batch-err.txt || true
read -r status b_wall b_user b_sys b_peak < <(tail -n1 batch-time.txt)
[ "$status" = 0 ] || { echo "batch run: status $status" >&2; cat batch-err.txt >&2; exit 1; }

# Live: the feeder's exit is the end of the input.
rate=$(( 48000 * 4 * speed ))
( "$build/bin/orlent-pipe-feeder" --rate "$rate" --max-piece 16384 "$raw"; date +%s.%N > input-end.txt ) |
  /usr/bin/time -o live-time.txt -f '%x %e %U %S %M' "${whisper[@]}" --live -of live - > live-out.txt 2> live-err.txt || true
exit_at=$(date +%s.%N)
read -r status l_wall l_user l_sys l_peak < <(tail -n1 live-time.txt)
[ "$status" = 0 ] || { echo "live run: status $status" >&2; cat live-err.txt >&2; exit 1; }
end_at=$(cat input-end.txt)

awk -v bw="$b_wall" -v bu="$b_user" -v bs="$b_sys" -v bp="$b_peak" \
    -v lw="$l_wall" -v lu="$l_user" -v ls="$l_sys" -v lp="$l_peak" -v end="$end_at" -v exit_at="$exit_at" 'BEGIN {
  bcpu = bu + bs; lcpu = lu + ls; wait = exit_at - end
  printf "batch: %8.1f s wall, %8.1f s processor, peak %7.1f MiB\n", bw, bcpu, bp / 1024
  printf "live:  %8.1f s wall, %8.1f s processor, peak %7.1f MiB\n", lw, lcpu, lp / 1024
  printf "end of input to exit: %.1f s = %.3f x the batch run (target at most 0.1)\n", wait, wait / bw
  printf "processor time: %+.1f %% against batch (target at most +5 %%)\n", (lcpu / bcpu - 1) * 100
}'
if cmp -s batch.txt live.txt; then echo "same transcript"; else echo "transcripts differ"; fi

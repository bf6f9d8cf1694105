# Sourced by the sound-server benchmarks and the live demo, with $work set to
# a scratch directory: starts a private server of $KIND (pulseaudio, the
# default, or pipewire) in $work/server, points this shell's clients at it
# and sets $kind; on exit it stops our children and the server (what is
# still ours of them) and removes $work.
#
# PIDs come round again, within minutes on a busy machine: signal only what
# is still ours. Our own children while they are not reaped (bash's job
# list), the server's processes while their start time is the one recorded.
server=()  # the server's processes as PID:START (not our children)
started_at() { awk '{ sub(/.*\) /, ""); print $20 }' /proc/"$1"/stat 2>/dev/null; }
stop_children() {
  local live
  live=$(jobs -p)
  [ -z "$live" ] || kill $live 2>/dev/null || true
  wait 2>/dev/null || true
}
cleanup() {
  stop_children
  for process in "${server[@]}"; do
    [ "$(started_at "${process%:*}")" != "${process#*:}" ] || kill "${process%:*}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

kind=${KIND:-pulseaudio}
for pid in $("$(dirname "${BASH_SOURCE[0]}")/private-sound-server.sh" "$kind" "$work/server"); do
  server+=("$pid:$(started_at "$pid")")
done
export XDG_RUNTIME_DIR=$work/server HOME=$work/server XDG_CONFIG_HOME=$work/server/config
PULSE_SERVER=$(cat "$work/server/address")
export PULSE_SERVER

# CPU time of a running process, all its threads, in seconds (from the
# scheduler's nanosecond counts).
cpu() { cat /proc/"$1"/task/*/schedstat | awk '{ t += $1 } END { printf "%.4f", t / 1e9 }'; }

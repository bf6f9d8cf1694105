#!/bin/sh
# Starts a private PulseAudio server for a test or a benchmark and prints its
# PID once it answers; the caller stops it by that PID.
#
#   private-pulseaudio.sh DIR
#
# DIR (made 0700 if missing) becomes the server's XDG_RUNTIME_DIR and HOME;
# its socket is DIR/pulse/native, its log DIR/pulseaudio.log. The server has a
# null sink "speakers" (48 kHz, the default sink) and a null source
# "microphone" (the default source), no D-Bus and no session. Clients reach it
# with PULSE_SERVER=unix:DIR/pulse/native.
set -eu
dir=$1
mkdir -p "$dir"
chmod 0700 "$dir"
cat > "$dir/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/pulse/native
load-module module-null-sink sink_name=speakers rate=48000 channels=2
load-module module-null-source source_name=microphone rate=48000 channels=1
set-default-sink speakers
set-default-source microphone
PA
unset DBUS_SESSION_BUS_ADDRESS DISPLAY
export XDG_RUNTIME_DIR="$dir" HOME="$dir" PULSE_SERVER="unix:$dir/pulse/native"
pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 --realtime=no --high-priority=no \
  --use-pid-file=no --log-target=stderr </dev/null >"$dir/pulseaudio.log" 2>&1 &
pid=$!
tries=0
until pactl info >/dev/null 2>&1; do
  tries=$((tries + 1))
  if [ $tries -gt 200 ] || ! kill -0 $pid 2>/dev/null; then
    echo "private-pulseaudio: the server did not answer; its log:" >&2
    cat "$dir/pulseaudio.log" >&2
    kill $pid 2>/dev/null || true
    exit 1
  fi
  sleep 0.05
done
echo $pid

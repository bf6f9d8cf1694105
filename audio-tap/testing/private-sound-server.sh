#!/bin/sh
# Starts a private sound server for a test or a benchmark and prints the PIDs
# of its processes on one line once it answers; the caller stops them by
# those PIDs.
#
#   private-sound-server.sh pulseaudio|pipewire|pulseaudio-locked DIR
#
# pulseaudio: PulseAudio itself (one process). pipewire: PipeWire with
# WirePlumber and pipewire-pulse (three processes), WirePlumber without its
# ALSA, V4L2, libcamera and Bluetooth monitors and without the Flatpak portal.
# pulseaudio-locked: PulseAudio that lets in only the clients that hold its
# cookie, DIR/server-cookie (clients of DIR have one of their own, which does
# not match). It listens on TCP at 127.0.0.1: on a Unix socket the server lets
# in every process of its own user by its credentials.
#
# DIR (made 0700 if missing) becomes the server's XDG_RUNTIME_DIR, HOME and
# XDG_CONFIG_HOME; the logs go to DIR/*.log. The server has a null sink
# "speakers" (48 kHz, the default sink) and a null source "microphone" (the
# default source), no D-Bus and no session. Clients reach it with
# PULSE_SERVER set to the contents of DIR/address (unix:DIR/pulse/native
# but for the locked server).
set -eu
kind=$1
dir=$2
mkdir -p "$dir"
chmod 0700 "$dir"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY
export XDG_RUNTIME_DIR="$dir" HOME="$dir" XDG_CONFIG_HOME="$dir/config" PULSE_SERVER="unix:$dir/pulse/native"
pids=""

start_pulseaudio() {
  protocol="module-native-protocol-unix auth-anonymous=1 socket=$dir/pulse/native"
  if [ "$kind" = pulseaudio-locked ]; then
    # A port of its own for each server; one taken already ends the server
    # at once, and the wait below starts it again on another.
    port=$(shuf -i 20000-59999 -n 1)
    protocol="module-native-protocol-tcp auth-anonymous=0 auth-cookie=$dir/server-cookie listen=127.0.0.1 port=$port"
    export PULSE_SERVER="tcp:127.0.0.1:$port"
    export PULSE_COOKIE="$dir/server-cookie"
  fi
  cat > "$dir/server.pa" <<PA
load-module $protocol
load-module module-null-sink sink_name=speakers rate=48000 channels=2
load-module module-null-source source_name=microphone rate=48000 channels=1
set-default-sink speakers
set-default-source microphone
PA
  pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 --realtime=no --high-priority=no \
    --use-pid-file=no --log-target=stderr </dev/null >"$dir/pulseaudio.log" 2>&1 &
  pids=$!
}

case "$kind" in
  pulseaudio|pulseaudio-locked)
    start_pulseaudio
    ;;
  pipewire)
    mkdir -p "$dir/config/pipewire/pipewire.conf.d" "$dir/config/wireplumber/main.lua.d" \
      "$dir/config/wireplumber/bluetooth.lua.d"
    cat > "$dir/config/pipewire/pipewire.conf.d/null-devices.conf" <<'PW'
context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = "speakers" node.description = "speakers"
             media.class = "Audio/Sink" audio.position = [ FL FR ] audio.rate = 48000 object.linger = true
             monitor.channel-volumes = true } }
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = "microphone" node.description = "microphone"
             media.class = "Audio/Source/Virtual" audio.position = [ MONO ] audio.rate = 48000
             object.linger = true } }
]
PW
    # Named to run after the packaged settings and before they take effect.
    cat > "$dir/config/wireplumber/main.lua.d/60-headless.lua" <<'WP'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
default_access.properties["enable-flatpak-portal"] = false
WP
    echo 'bluez_monitor.enabled = false' > "$dir/config/wireplumber/bluetooth.lua.d/60-headless.lua"
    # WirePlumber and pipewire-pulse give up at once when PipeWire's socket
    # is not there yet: start them once it is (not a socket left by a server
    # that was killed in this directory before).
    rm -f "$dir/pipewire-0"
    pipewire </dev/null >"$dir/pipewire.log" 2>&1 &
    pids=$!
    deadline=$(($(date +%s) + 30))
    until [ -S "$dir/pipewire-0" ]; do
      if ! kill -0 "$pids" 2>/dev/null || [ "$(date +%s)" -ge $deadline ]; then
        echo "private-sound-server: pipewire did not start; its log:" >&2
        cat "$dir/pipewire.log" >&2
        kill "$pids" 2>/dev/null || true
        exit 1
      fi
      sleep 0.02
    done
    for program in wireplumber pipewire-pulse; do
      "$program" </dev/null >"$dir/$program.log" 2>&1 &
      pids="$pids $!"
    done
    ;;
  *)
    echo "usage: private-sound-server.sh pulseaudio|pipewire|pulseaudio-locked DIR" >&2
    exit 64
    ;;
esac

stop() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
}
printf '%s\n' "$PULSE_SERVER" > "$dir/address"
# Ready when it answers and has its sink and source (PipeWire's session
# manager makes them a moment after the server answers, and picks the
# default source by rules of its own).
ready() {
  pactl set-default-sink speakers >/dev/null 2>&1 && pactl set-default-source microphone >/dev/null 2>&1
}
# A loaded machine can take many seconds to start PipeWire and its session
# manager: wait by the clock, and stop at once when one of them has died.
deadline=$(($(date +%s) + 30))
tries=1
until ready; do
  died=0
  for pid in $pids; do
    if ! kill -0 "$pid" 2>/dev/null; then died=1; fi
  done
  if [ $died -eq 1 ] && [ "$kind" = pulseaudio-locked ] && [ $tries -lt 5 ] &&
    grep -q 'Address already in use' "$dir/pulseaudio.log"; then
    tries=$((tries + 1))
    start_pulseaudio
    printf '%s\n' "$PULSE_SERVER" > "$dir/address"
    continue
  fi
  if [ $died -eq 1 ] || [ "$(date +%s)" -ge $deadline ]; then
    echo "private-sound-server: $kind did not answer; its logs:" >&2
    cat "$dir"/*.log >&2
    stop
    exit 1
  fi
  sleep 0.05
done
echo "$pids"

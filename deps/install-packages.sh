#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the fixtures use.
# Safe to run again: it does nothing when everything is already there.
set -euo pipefail

bookworm_packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtest-dev libgmock-dev
  libvorbis-dev libogg-dev libopus-dev nlohmann-json3-dev uuid-dev libsamplerate0-dev
  clang libclang-rt-14-dev libavutil-dev
  espeak-ng sox ffmpeg fonts-dejavu-core
  xz-utils python3 python3-numpy
  libpulse-dev pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber
  time
  qemu-user dpkg-dev groff-base man-db lintian devscripts
)
trixie_packages=(libminiaudio-dev)

missing=()
# npm fetches the recognition library's source; a machine may carry its own
# Node.js build (which bundles npm and conflicts with Debian's npm package).
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
for p in "${bookworm_packages[@]}" "${trixie_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-packages: missing ${missing[*]}; run this script as root" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive

# miniaudio 0.11.22 is packaged from Debian 13 on. Add that suite with a pin
# below 100 so that nothing else is ever taken from it unless asked by name.
# The mirror is the one this machine already uses for Debian 12.
debian_mirror() {
  local f uri=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # deb822 stanzas: the URIs of the first stanza whose suites include bookworm.
    uri=$(awk '/^$/ {u=""; s=0} /^URIs:/ {u=$2} /^Suites:/ {for (i=2;i<=NF;i++) if ($i=="bookworm") s=1}
               u!="" && s {print u; exit}' "$f")
    [ -n "$uri" ] && break
  done
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    # One-line form: deb [options] URI bookworm components
    uri=$(awk '$1=="deb" {i=2; if ($i ~ /^\[/) {while ($i !~ /\]$/) i++; i++}
                          if ($(i+1)=="bookworm") {print $i; exit}}' /etc/apt/sources.list)
  fi
  echo "$uri"
}
if ! grep -rqs 'trixie' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  mirror=$(debian_mirror)
  if [ -z "$mirror" ]; then
    echo "install-packages: no Debian 12 (bookworm) source found in the apt configuration" >&2
    exit 1
  fi
  cat > /etc/apt/sources.list.d/orlent-trixie.sources <<SRC
Types: deb
URIs: $mirror
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi
cat > /etc/apt/preferences.d/orlent-trixie <<'PIN'
Package: *
Pin: release n=trixie
Pin-Priority: 50
PIN

apt-get update -qq
apt-get install -y -qq --no-install-recommends "${bookworm_packages[@]}" \
  $(command -v npm >/dev/null 2>&1 || echo nodejs npm)
apt-get install -y -qq --no-install-recommends -t trixie "${trixie_packages[@]}"

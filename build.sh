#!/usr/bin/env bash
# ./build.sh main   build everything, then transcribe a spoken recording (the demo)
# ./build.sh test   build everything, then run every test
#
# Works on a fresh Debian 12 machine as root: the first step installs the
# Debian packages the build needs (nothing when they are already there). The
# recognition library is fetched and built inside build/, so a second run
# only rebuilds what changed.
set -euo pipefail
cd "$(dirname "$0")"

job=${1:-}
case "$job" in
  main|test) ;;
  *) echo "usage: $0 main|test" >&2; exit 64 ;;
esac

deps/install-packages.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DORLENT_SANITIZE=OFF
cmake --build build

case "$job" in
  main) tools/demo.sh build ;;
  test) ctest --test-dir build --output-on-failure -j "$(nproc)" ;;
esac

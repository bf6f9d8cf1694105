#!/usr/bin/env bash
# unpack-package.sh BUILD_DIR DIR
#
# Builds the Debian package of BUILD_DIR with CPack into DIR and unpacks it
# into DIR/root, the files as dpkg lays them out on a fresh machine. The
# package tests run on that root (a CTest fixture: built once per test run).
set -euo pipefail
build=${1:?usage: unpack-package.sh BUILD_DIR DIR}
dir=${2:?usage: unpack-package.sh BUILD_DIR DIR}
rm -rf "$dir"
mkdir -p "$dir"
cpack --config "$build/CPackConfig.cmake" -B "$dir" > "$dir/cpack.log" || { cat "$dir/cpack.log"; exit 1; }
debs=("$dir"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "cpack made no single .deb" >&2; cat "$dir/cpack.log"; exit 1; }
dpkg-deb -x "${debs[0]}" "$dir/root"

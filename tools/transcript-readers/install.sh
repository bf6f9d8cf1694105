#!/usr/bin/env bash
# install.sh DIR
#
# Installs the transcript readers' npm packages, exactly as pinned in
# package-lock.json, into DIR/node_modules (nothing when that lock is already
# installed there), and copies the reader beside them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:?usage: install.sh DIR}
mkdir -p "$dir"
cp "$here/package.json" "$here/package-lock.json" "$here/read-transcripts.js" "$dir/"
if ! cmp -s "$here/package-lock.json" "$dir/node_modules/.orlent-lock" 2>/dev/null; then
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$here/package-lock.json" "$dir/node_modules/.orlent-lock"
fi

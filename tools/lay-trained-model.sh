#!/usr/bin/env bash
# lay-trained-model.sh MODEL_DIR OUT
#
# Lays a committed trained model (tools/train/model/) into the build: for
# OUT named NAME (trained-en.bin, trained-vad.bin), checks MODEL_DIR/NAME.xz
# against its line in MODEL_DIR/SHA256SUMS, decompresses it, checks the
# result against the NAME line, and only then writes OUT. Any mismatch fails
# the build and leaves no OUT, so a test never runs a model other than the
# one committed. The trainers' run.sh write both files: a new model is its
# .xz and its two lines of SHA256SUMS, replaced together.
set -euo pipefail
src=${1:?usage: lay-trained-model.sh MODEL_DIR OUT}
out=${2:?usage: lay-trained-model.sh MODEL_DIR OUT}
sums="$src/SHA256SUMS"
name=$(basename "$out")
rm -f "$out"

# check FILE NAME: FILE's SHA-256 is the one SHA256SUMS gives for NAME.
check() {
  local want got
  want=$(awk -v name="$2" '$2 == name || $2 == "*" name {print $1}' "$sums")
  if [ -z "$want" ]; then
    echo "lay-trained-model: $sums has no line for $2" >&2
    exit 1
  fi
  got=$(sha256sum < "$1")
  got=${got%% *}
  if [ "$got" != "$want" ]; then
    echo "lay-trained-model: checksum mismatch for $2: $sums says $want, the file's is $got" \
         "(a new model is its $name.xz and its lines of SHA256SUMS, replaced together)" >&2
    exit 1
  fi
}

check "$src/$name.xz" "$name.xz"
mkdir -p "$(dirname "$out")"
partial="$out.partial"
trap 'rm -f "$partial"' EXIT
xz -dc "$src/$name.xz" > "$partial"
check "$partial" "$name"
mv -f "$partial" "$out"

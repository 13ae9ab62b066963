#!/usr/bin/env bash
# Runs an instrumented build's programs (cmake -DZUNDA_PROFILE=generate) on
# the work they are made for, so that its profile records show the compiler
# where the time goes: capture runs the whole show, and modplay renders the
# show's song and the modules beside this script, with the volume chosen
# and at a given volume, and reads their timelines.
#   tools/profile/train.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: tools/profile/train.sh BUILD_DIR}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$build/tools/capture" --out "$work/show" --seed 1 --quiet
for module in "$here/../../data/song.s3m" "$here"/modules/*.mod "$here"/modules/*.s3m "$here"/modules/*.xm; do
  "$build/tools/modplay" --render "$work/out.wav" "$module" 2>/dev/null
  "$build/tools/modplay" --render "$work/out.wav" --volume 56 "$module" 2>/dev/null
  "$build/tools/modplay" --timeline "$module" >/dev/null
done

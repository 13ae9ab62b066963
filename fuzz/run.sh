#!/usr/bin/env bash
# Builds the loader's fuzz target with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, runs it over the kept regression inputs, then
# fuzzes each format for N seconds (default 60) from a seed corpus of the
# real module files, copied into a temporary folder. Any crash fails.
#   fuzz/run.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build=build-fuzz
corpus=tests/corpus
for format in s3m mod xm; do
  if ! ls "$corpus/$format"/* >/dev/null 2>&1; then
    echo "fuzz: seed corpus missing: $corpus/$format (part of the repository)" >&2
    exit 1
  fi
done

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZUNDA_FUZZ=ON -DZUNDA_TESTS=OFF -DZUNDA_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_load -j2 >/dev/null
fuzzer="$build/fuzz/fuzz_load"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

regressions=(tests/sound/regressions/*)
if [ -e "${regressions[0]}" ]; then
  echo "fuzz: ${#regressions[@]} kept inputs"
  "$fuzzer" -runs=0 "${regressions[@]}" >"$work/regressions.log" 2>&1 || {
    cat "$work/regressions.log"
    echo "fuzz: a kept input fails" >&2
    exit 1
  }
fi

status=0
for format in s3m mod xm; do
  seeds="$work/$format"
  mkdir -p "$seeds" "$work/crash-$format"
  cp "$corpus/$format"/* "$seeds/"
  echo "fuzz: $format for ${seconds}s"
  if ! "$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=300000 \
       -artifact_prefix="$work/crash-$format/" "$seeds" >"$work/$format.log" 2>&1; then
    tail -n 40 "$work/$format.log"
    mkdir -p "$build/crashes"
    cp "$work/crash-$format"/* "$build/crashes/" 2>/dev/null || true
    echo "fuzz: $format crashed; inputs kept in $build/crashes" >&2
    status=1
  else
    grep -E "^Done|stat::number_of_executed_units" "$work/$format.log" | tail -n 1 || true
  fi
done
exit "$status"

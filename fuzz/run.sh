#!/usr/bin/env bash
# Builds the fuzz target (the sound unit and the stand-in machine with
# coverage, AddressSanitizer and UndefinedBehaviorSanitizer), runs it over
# the kept regression inputs, then fuzzes each format.
#
#   fuzz/run.sh [SECONDS]          SECONDS per format (default 60) on one core,
#                                  from temporary copies of the seeds; any
#                                  crash fails, its input kept in build-fuzz/crashes
#   fuzz/run.sh --campaign [RUNS [FORMAT...]]
#                                  RUNS inputs per format (default 10,000,000) on
#                                  ZUNDA_FUZZ_JOBS worker processes (default 6),
#                                  with the formats' dictionary, a corpus kept
#                                  and merged in build-fuzz/corpus/FORMAT; each
#                                  crash is kept as tests/sound/regressions/fuzz-*
#
# Seeds: the real modules of tests/corpus and small generated ones (make_seeds).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=short
seconds=60
runs=10000000
formats=(s3m mod xm)
if [ "${1:-}" = "--campaign" ]; then
  mode=campaign
  runs="${2:-$runs}"
  [ $# -gt 2 ] && formats=("${@:3}")
elif [ -n "${1:-}" ]; then
  seconds="$1"
fi
usage="usage: fuzz/run.sh [SECONDS] | fuzz/run.sh --campaign [RUNS [s3m|mod|xm ...]]"
case "$seconds$runs" in
  *[!0-9]*) echo "$usage" >&2; exit 2 ;;
esac
for format in "${formats[@]}"; do
  case "$format" in
    s3m|mod|xm) ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
jobs="${ZUNDA_FUZZ_JOBS:-6}"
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
cmake --build "$build" --target fuzz_load make_seeds -j"$jobs" >/dev/null
fuzzer="$PWD/$build/fuzz/fuzz_load"
options=(-timeout=20 -rss_limit_mb=2048 -max_len=300000 -dict="$PWD/fuzz/formats.dict")

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/fuzz/make_seeds" "$work/generated"

regressions=(tests/sound/regressions/*)
if [ -e "${regressions[0]}" ]; then
  echo "fuzz: ${#regressions[@]} kept inputs"
  "$fuzzer" -runs=0 "${regressions[@]}" >"$work/regressions.log" 2>&1 || {
    cat "$work/regressions.log"
    echo "fuzz: a kept input fails" >&2
    exit 1
  }
fi

# The last coverage line of a log: "cov: N ft: N".
coverage() { grep -oE "cov: [0-9]+ ft: [0-9]+" "$@" | tail -n 1; }

short_run() {
  local format="$1" seeds="$work/$1"
  mkdir -p "$seeds" "$work/crash-$format"
  cp "$corpus/$format"/* "$work/generated/$format"/* "$seeds/"
  echo "fuzz: $format for ${seconds}s"
  if ! "$fuzzer" "${options[@]}" -max_total_time="$seconds" -artifact_prefix="$work/crash-$format/" \
       "$seeds" >"$work/$format.log" 2>&1; then
    tail -n 40 "$work/$format.log"
    mkdir -p "$build/crashes"
    cp "$work/crash-$format"/* "$build/crashes/" 2>/dev/null || true
    echo "fuzz: $format crashed; inputs kept in $build/crashes" >&2
    return 1
  fi
  echo "fuzz: $format: $(grep -oE "^Done [0-9]+ runs in [0-9]+ second" "$work/$format.log"), $(coverage "$work/$format.log")"
}

# Keeps each crash, leak or time-out input of `format` as a regression input.
keep_findings() {
  local format="$1" found=0 file name
  for file in "$work/crash-$format"/*; do
    [ -e "$file" ] || continue
    name="tests/sound/regressions/fuzz-$format-$(basename "$file" | tr -c 'a-zA-Z0-9-\n' '-')"
    cp "$file" "$name"
    echo "fuzz: $format: finding kept as $name" >&2
    found=1
  done
  return "$found"
}

campaign_run() {
  local format="$1" kept="$PWD/$build/corpus/$1" fresh="$work/$1"
  mkdir -p "$kept" "$fresh" "$work/crash-$format" "$work/logs-$format"
  # Small seeds only: the work of an input grows with the patterns and
  # samples its header declares, and a large real module takes milliseconds,
  # against a fraction of one for the generated seeds, which reach as much.
  find "$corpus/$format" -type f -size -16k -exec cp {} "$kept/" \;
  cp "$work/generated/$format"/* "$kept/"
  echo "fuzz: $format: $runs inputs on $jobs workers"
  local start=$SECONDS
  # Each worker runs its share, rounded up so that the whole is at least
  # `runs`; they share the corpus folder and pick up each other's finds.
  (cd "$work/logs-$format" && "$fuzzer" "${options[@]}" -max_len=65536 -jobs="$jobs" -workers="$jobs" \
     -runs=$(((runs + jobs - 1) / jobs)) -artifact_prefix="$work/crash-$format/" "$kept" >/dev/null 2>&1) || true
  # Each worker's count: its "Done N runs", or for a worker that was stopped
  # its last status line ("#N ...").
  local executed=0 n log
  for log in "$work/logs-$format"/fuzz-*.log; do
    n=$(grep -oE "^Done [0-9]+" "$log" | grep -oE "[0-9]+" | tail -n 1)
    [ -n "$n" ] || n=$(grep -oE "^#[0-9]+" "$log" | tail -n 1 | tr -d '#')
    executed=$((executed + ${n:-0}))
  done
  # The kept corpus, reduced to the inputs that add coverage.
  "$fuzzer" "${options[@]}" -merge=1 "$fresh" "$kept" >"$work/merge-$format.log" 2>&1 || true
  rm -rf "$kept" && mv "$fresh" "$kept"
  "$fuzzer" "${options[@]}" -runs=0 "$kept" >"$work/final-$format.log" 2>&1 || true
  echo "fuzz: $format: $executed inputs in $((SECONDS - start)) s on $jobs workers," \
       "corpus $(ls "$kept" | wc -l) inputs, $(coverage "$work/final-$format.log")"
  keep_findings "$format"
}

status=0
for format in "${formats[@]}"; do
  if [ "$mode" = short ]; then
    short_run "$format" || status=1
  else
    campaign_run "$format" || status=1
  fi
done
exit "$status"

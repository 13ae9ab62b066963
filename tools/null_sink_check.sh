#!/usr/bin/env bash
# Records the live show's sound through a PulseAudio null sink, as a user
# without the right to raise priorities, at nice 10 with every core busy,
# and compares it with capture's audio.wav of the same show (soundcompare):
# dropouts, drift, and whether the last sound was heard. A check to run by
# hand, not a test: it loads the machine for as long as the show plays.
#
#   tools/null_sink_check.sh [--build DIR] [--seconds S] [--cpus LIST] [--no-load]
#
#   --build DIR   the build folder (default: build)
#   --seconds S   ends the show after S seconds through its normal shutdown
#                 and compares that much (default: the whole show, about 3 min)
#   --cpus LIST   runs the sound server, the show and the load on these cores
#                 only (taskset), e.g. 0-3, so that other work on the machine
#                 goes on; "every core" then means every one of these
#   --no-load     leaves the cores idle
#   --keep DIR    keeps the recording and the reference in DIR
#   --reference WAV  compares with this audio.wav of capture's instead of
#                 making one (the show's sound does not depend on its seed)
#
# Needs pulseaudio, pulseaudio-utils (parec, pactl), sox and util-linux
# (taskset, setpriv). Run as root, the sound server and the show run as the
# user nobody. Exit code: soundcompare's (0: no dropout, under 1 ms of drift,
# the last sound heard), 2 when the check itself cannot run.
set -euo pipefail

build=build
seconds=""
cpus=""
load=1
keep=""
reference=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --cpus) cpus="$2"; shift 2 ;;
    --no-load) load=0; shift ;;
    --keep) keep="$2"; shift 2 ;;
    --reference) reference="$2"; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--seconds S] [--cpus LIST] [--no-load] [--keep DIR] [--reference WAV]" >&2
       exit 2 ;;
  esac
done

for program in pulseaudio pactl parec sox taskset setpriv timeout; do
  command -v "$program" >/dev/null || { echo "null_sink_check: $program is missing" >&2; exit 2; }
done
for program in zunda capture soundcompare; do
  [ -x "$build/tools/$program" ] || { echo "null_sink_check: $build/tools/$program is missing (build first)" >&2; exit 2; }
done
build=$(cd "$build" && pwd)
[ -z "${keep:-}" ] || keep=$(mkdir -p "$keep" && cd "$keep" && pwd)

work=$(mktemp -d /tmp/null-sink-check.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

[ -n "$cpus" ] || cpus="0-$(($(nproc) - 1))"
cores=$(taskset -c "$cpus" nproc)
mkdir -p "$work/home" "$work/run"
chmod 755 "$work"
chmod 700 "$work/home" "$work/run"
user=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody "$work/home" "$work/run"
  user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
# The user's programs, with an environment of their own (started directly,
# so that $! is the program itself).
as_user=("${user[@]}" env -i PATH="$PATH" HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
         PULSE_SERVER="unix:$work/run/native")

if [ -z "$reference" ]; then
  echo "reference: capture of the same show"
  "$build/tools/capture" --out "$work/reference" --seed 1 >/dev/null
  reference="$work/reference/audio.wav"
fi
[ -s "$reference" ] || { echo "null_sink_check: no reference sound in $reference" >&2; exit 2; }
reference=$(realpath "$reference")
if [ -n "$seconds" ]; then
  # The show's sound starts a little after its start; what follows the end
  # of the recording is left out.
  sox "$reference" "$work/reference-cut.wav" trim 0 "$((seconds - 2))"
  reference="$work/reference-cut.wav"
fi

echo "sound server: a null sink at 48 kHz on cores $cpus"
"${as_user[@]}" taskset -c "$cpus" pulseaudio -n --daemonize=no --exit-idle-time=-1 --log-target=stderr \
  --load="module-native-protocol-unix socket=$work/run/native" \
  --load="module-null-sink sink_name=check rate=48000 channels=2" 2>"$work/pulse.log" &
pids+=($!)
for _ in $(seq 100); do "${as_user[@]}" pactl info >/dev/null 2>&1 && break; sleep 0.1; done
"${as_user[@]}" pactl info >/dev/null 2>&1 || { echo "null_sink_check: the sound server did not start" >&2; cat "$work/pulse.log" >&2; exit 2; }
"${as_user[@]}" pactl set-default-sink check
"${as_user[@]}" parec -d check.monitor --rate=48000 --channels=2 --format=s16le --file-format=wav "$work/home/live.wav" &
recorder=$!
pids+=($recorder)

limit=${seconds:-400}
if [ "$load" -eq 1 ]; then
  echo "load: $cores busy loops at nice 0"
  for range in ${cpus//,/ }; do
    for c in $(seq "${range%-*}" "${range#*-}"); do
      taskset -c "$c" timeout "$((limit + 30))" sh -c 'while :; do :; done' &
      pids+=($!)
    done
  done
fi

echo "show: as $("${as_user[@]}" id -un), nice 10, no picture${seconds:+, ended after $seconds s}"
sleep 1
start=$(date +%s.%N)
status=0
# The show writes a temporary file into the current folder.
cd "$work/home"
"${as_user[@]}" ZUNDA_VIDEO=none SDL_AUDIODRIVER=pulseaudio /usr/bin/time -f "show: %e s, %P of a core" \
  timeout -s TERM "$limit" nice -n 10 taskset -c "$cpus" "$build/tools/zunda" >"$work/home/console.txt" 2>"$work/show.log" || status=$?
end=$(date +%s.%N)
cat "$work/show.log"
if [ "$status" -ne 0 ] && [ "$status" -ne 124 ]; then
  echo "null_sink_check: the show ended with code $status" >&2
  cat "$work/show.log" >&2
  exit 2
fi
sleep 0.5
kill -INT "$recorder"
wait "$recorder" 2>/dev/null || true
echo "recorded $(soxi -D "$work/home/live.wav") s for a show of $(awk "BEGIN { print $end - $start }") s"

if [ -n "$keep" ]; then
  mkdir -p "$keep"
  cp "$work/home/live.wav" "$keep/live.wav"
  cp "$reference" "$keep/reference.wav"
fi
"$build/tools/soundcompare" "$work/home/live.wav" "$reference"

#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine for this project, builds it, and then
#   bash setup.sh show   runs the show (a window with sound where there is a display)
#   bash setup.sh test   runs every test
set -euo pipefail
cd "$(dirname "$0")"

packages=(build-essential cmake pkg-config git libsdl2-dev libx11-dev libpng-dev zlib1g-dev
          libisal-dev libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev ffmpeg
          xvfb x11-utils xdotool libsoxr-dev libsndfile1-dev libxmp-dev libopenmpt-dev)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"

case "${1:-show}" in
  show)
    exec build/tools/zunda
    ;;
  test)
    ctest --test-dir build --output-on-failure -j"$jobs"
    # The machine's, the graphics' and the sound unit's tests once more under
    # AddressSanitizer and UndefinedBehaviorSanitizer.
    cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUNDA_SANITIZE=ON -DZUNDA_BENCH=OFF
    cmake --build build-sanitize -j"$jobs" --target ztests_platform ztests_gfx ztests_sound
    for layer in platform gfx sound; do
      build-sanitize/tests/ztests_$layer --gtest_brief=1
    done
    # The loaders' fuzzer, 60 seconds for each format.
    fuzz/run.sh 60
    ;;
  *)
    echo "usage: bash setup.sh show|test" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine for this project, builds it, and then
#   bash setup.sh show   runs the show (a window with sound where there is a display)
#   bash setup.sh test   runs every test
set -euo pipefail
cd "$(dirname "$0")"

packages=(build-essential cmake pkg-config git libsdl2-dev libpng-dev zlib1g-dev
          libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev ffmpeg)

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
    if [ -x fuzz/run.sh ]; then
      fuzz/run.sh 60
    fi
    ;;
  *)
    echo "usage: bash setup.sh show|test" >&2
    exit 2
    ;;
esac

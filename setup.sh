#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine for this project, builds it, and then
#   bash setup.sh show   runs the show (a window with sound where there is a display)
#   bash setup.sh test   runs every test
#   bash setup.sh web    builds the web pages into build-web/ and says how to open them
set -euo pipefail
cd "$(dirname "$0")"

mode="${1:-show}"
case "$mode" in
  show|test|web) ;;
  *)
    echo "usage: bash setup.sh show|test|web" >&2
    exit 2
    ;;
esac

packages=(build-essential cmake pkg-config git libsdl2-dev libx11-dev libpng-dev zlib1g-dev
          libisal-dev libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev ffmpeg
          xvfb x11-utils xdotool libsoxr-dev libsndfile1-dev libxmp-dev libopenmpt-dev)
# The web pages: emscripten builds them; their tests run them in chromium and
# read its screenshots with Debian's python3 and PIL.
web_packages=(cmake emscripten)
web_test_packages=(emscripten chromium python3 python3-pil)
case "$mode" in
  web) packages=("${web_packages[@]}") ;;
  test) packages+=("${web_test_packages[@]}") ;;
esac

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

# Offline: no emscripten ports (the page talks to the browser through
# emscripten's own interfaces). emcc's JavaScript tools need Debian's node
# modules, which a node of another origin does not look for.
build_web() {
  export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
  emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release -DZUNDA_WEB=ON
  cmake --build build-web -j"$jobs"
}

if [ "$mode" = web ]; then
  build_web
  echo
  echo "The pages are in build-web/. Serve them and open http://localhost:8000/ (the show)"
  echo "or http://localhost:8000/player.html (the player):"
  echo "  python3 -m http.server -d build-web 8000"
  exit 0
fi

# The build is optimised with what an instrumented build of the players
# records while it runs the show and renders a few modules
# (tools/profile/train.sh). Recorded once; remove build/profile to record
# again. Where it cannot be recorded (another compiler than GCC, a failed
# run), the build goes on without it.
profile="$PWD/build/profile"
record_profile() {
  cmake -S . -B build-profile -DCMAKE_BUILD_TYPE=Release -DZUNDA_PROFILE=generate \
        -DZUNDA_PROFILE_DIR="$PWD/build-profile/profile" -DZUNDA_TESTS=OFF -DZUNDA_BENCH=OFF &&
    cmake --build build-profile -j"$jobs" --target modplay capture &&
    rm -rf build-profile/profile &&
    tools/profile/train.sh build-profile
}
if [ ! -d "$profile" ]; then
  if record_profile; then
    # What was built with an older record is built again.
    if [ -f build/CMakeCache.txt ]; then cmake --build build --target clean; fi
    mkdir -p build
    mv build-profile/profile "$profile"
  else
    echo "setup.sh: no profile recorded; building without profile-guided optimisation" >&2
  fi
fi
if [ -d "$profile" ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZUNDA_PROFILE=use -DZUNDA_PROFILE_DIR="$profile"
else
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZUNDA_PROFILE=
fi
cmake --build build -j"$jobs"

case "$mode" in
  show)
    exec build/tools/zunda
    ;;
  test)
    ctest --test-dir build --output-on-failure -j"$jobs"
    # The pages in headless chromium, against capture and modplay.
    build_web
    /usr/bin/python3 tests/web/page_test.py --web build-web --tools build/tools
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
esac

#!/usr/bin/env bash
# Sets up the machine, builds and runs every test.
#   tools/test.sh             Release build in build/release
#   tools/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer at -O1 in build/sanitize
#                             (clang; the same build makes the fuzz targets, see tools/fuzz.sh)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

mode=release
if [ "${1:-}" = "--sanitize" ]; then mode=sanitize; fi

bash tools/setup.sh

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths relative to the checkout, so a fresh clone in another folder still hits the cache.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
jobs="$(nproc)"
build="build/$mode"
if [ "$mode" = sanitize ]; then
  source tools/sanitizer-env.sh
  source tools/sanitize-build.sh
  cmake -S . -B "$build" "${sanitize_flags[@]}" -DKAV_TEST_SHARDS=$((2 * jobs)) >/dev/null
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j "$jobs"

# The suite never reaches a desktop: SDL draws offscreen and plays to its dummy driver, and no
# X or Wayland server is named (a test that needs one starts its own).
unset DISPLAY WAYLAND_DISPLAY
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600

#!/usr/bin/env bash
# Sets up the machine, builds and runs every test.
#   tools/test.sh             Release build in build/release
#   tools/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer at -O1 in build/sanitize
#                             (clang; the same build makes the fuzz targets, see tools/fuzz.sh)
# Each step prints how long it took, so a slow step shows in CI's log. The suite runs beside a
# private logging X server named in DISPLAY, and fails if any test program reaches it
# (tools/no-desktop.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

mode=release
if [ "${1:-}" = "--sanitize" ]; then mode=sanitize; fi

step() {
  local name="$1" start=$SECONDS
  shift
  "$@"
  echo "--- test.sh ($mode): $name took $((SECONDS - start)) s"
}

step "set-up" bash tools/setup.sh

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
step "build" cmake --build "$build" -j "$jobs"

source tools/no-desktop.sh
no_desktop_start
step "tests" ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600
no_desktop_verdict

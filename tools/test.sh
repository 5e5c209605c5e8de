#!/usr/bin/env bash
# Sets up the machine, builds and runs every test.
#   tools/test.sh             Release build in build/release
#   tools/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer at -O1 in build/sanitize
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
flags=(-G Ninja -DCMAKE_BUILD_TYPE=Release)
if [ "$mode" = sanitize ]; then
  # clang here, so every CI run also proves the code builds with both compilers.
  flags=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAV_SANITIZE=ON -DKAV_BENCHMARKS=OFF
         -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi

cmake -S . -B "$build" "${flags[@]}" >/dev/null
cmake --build "$build" -j "$jobs"

export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300

#!/usr/bin/env bash
# Builds every libFuzzer target with clang (ASan + UBSan) and runs each for a fixed budget.
#   tools/fuzz.sh [SECONDS_PER_TARGET]   (default 30)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
budget="${1:-30}"

bash tools/setup.sh
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is missing" >&2
  exit 1
fi
if ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "fuzz: the libFuzzer run-time (libclang-rt-dev) is missing" >&2
  exit 1
fi

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths relative to the checkout, so a fresh clone in another folder still hits the cache.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAV_SANITIZE=ON -DKAV_FUZZ=ON \
  -DKAV_TESTS=OFF -DKAV_BENCHMARKS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)"

targets=$(cat "$build/fuzz_targets.txt" 2>/dev/null || true)
if [ -z "$targets" ]; then
  echo "fuzz: no targets yet"
  exit 0
fi
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
for target in $targets; do
  source=$(find src -path "*/fuzz/$target.cpp" | head -1)
  seeds="${source%.cpp}"
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  echo "fuzz: $target for ${budget}s"
  "$build/fuzz/$target" -max_total_time="$budget" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 "${dirs[@]}" 2>&1 | tail -5
  status=${PIPESTATUS[0]}
  if [ "$status" -ne 0 ]; then
    echo "fuzz: $target failed" >&2
    exit 1
  fi
done

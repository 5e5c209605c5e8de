#!/usr/bin/env bash
# Builds every libFuzzer target with clang (ASan + UBSan) and runs them within one time budget.
#   tools/fuzz.sh [TOTAL_SECONDS]
# TOTAL_SECONDS is the fuzzing time shared by the targets (default 40 s a core, so the budget
# scales with the machine; at least 5 s a target). The targets run side by side, one a core, so
# the stage takes about TOTAL_SECONDS / cores.
# Each target's corpus is kept between runs in the user's cache folder (as the compiler cache
# is), so coverage grows from run to run; the seeds in the repository are read, never written.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
cores="$(nproc)"
total="${1:-$((40 * cores))}"

bash tools/setup.sh
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is missing" >&2
  exit 1
fi
if ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "fuzz: the libFuzzer run-time (libclang-rt-dev) is missing" >&2
  exit 1
fi
source tools/sanitizer-env.sh

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths relative to the checkout, so a fresh clone in another folder still hits the cache.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
source tools/sanitize-build.sh
build=build/sanitize
cmake -S . -B "$build" "${sanitize_flags[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target kav_fuzz_targets

read -r -a targets <<< "$(tr '\n' ' ' < "$build/fuzz_targets.txt" 2>/dev/null || true)"
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets yet"
  exit 0
fi
each=$(( total / ${#targets[@]} ))
if [ "$each" -lt 5 ]; then each=5; fi
corpora="${XDG_CACHE_HOME:-$HOME/.cache}/kavviewer/fuzz"
echo "fuzz: ${#targets[@]} targets, ${each}s each, $cores at a time, corpora in $corpora"

# One target's run; its verdict line goes to standard output, its log's end on failure to
# standard error.
fuzz_one() {
  local target="$1" file seeds corpus start status runs
  file=$(find src -path "*/fuzz/$target.cpp" | head -1)
  seeds="${file%.cpp}"
  corpus="$corpora/$target"
  mkdir -p "$corpus"
  local dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  start=$SECONDS
  status=0
  "$build/fuzz/$target" -max_total_time="$each" -rss_limit_mb=2048 -timeout=10 -artifact_prefix="$build/fuzz/" \
    -print_final_stats=1 "${dirs[@]}" > "$build/fuzz/$target.log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz/$target.log")
  echo "fuzz: $target $((SECONDS - start)) s, ${runs:-?} runs, corpus $(ls "$corpus" | wc -l) inputs"
  if [ "$status" -ne 0 ]; then
    tail -40 "$build/fuzz/$target.log" >&2
    echo "fuzz: $target failed" >&2
    return 1
  fi
}

failed=0
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$cores" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"

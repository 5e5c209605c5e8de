#!/usr/bin/env bash
# The player's window figures for two builds, runs interleaved (A B A B ...):
#   tools/kvwatch/figures.sh BEFORE_PLAYER AFTER_PLAYER [RUNS] [CPUS] [MODES]
# BEFORE_PLAYER and AFTER_PLAYER are kavviewer programs (each must know the test input's "key"
# line). Each run of kvwatch is pinned to CPUS (default 4,5) with its X server and player.
# MODES picks the shows (default motion keys memory; also start, and short: the short-slide shows
# of heavy photos; shortlog: the same shows with the slides' lead from the player's log). The shows are made once in
# $KVWATCH_SHOWS (default /tmp/kvwatch-shows). Every run's line goes to $KVWATCH_OUT (default
# kvwatch-results.txt), then the median and range of each figure are printed.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
before="$1" after="$2" runs="${3:-3}" cpus="${4:-4,5}" modes="${5:-motion keys memory}"
kvwatch="${KVWATCH:-$root/build/release/tools/kvwatch}"
shows="${KVWATCH_SHOWS:-/tmp/kvwatch-shows}"
out="${KVWATCH_OUT:-kvwatch-results.txt}"
[ -f "$shows/start24.kvshow" ] && [ -f "$shows/short3small.kvshow" ] || "$kvwatch" shows "$shows"

declare -A showsOf=([motion]="photo24 small" [keys]="keys24 keyssmall" [memory]="memory12"
                    [start]="start24 startsmall" [short]="short24p shortsmall short24b short1small"
                    [shortlog]="short24p shortsmall short24b short1small short50 short3small")
for run in $(seq "$runs"); do
  for mode in $modes; do
    for show in ${showsOf[$mode]}; do
      for build in before after; do
        player="$before"
        [ "$build" = after ] && player="$after"
        load="$(cut -d' ' -f1 /proc/loadavg)"
        if line="$(taskset -c "$cpus" "$kvwatch" "${mode/short/motion}" "$player" "$shows/$show.kvshow")"; then
          echo "$build $show run=$run at=$(date -u +%T) load=$load $line" | tee -a "$out"
        else
          echo "$build $show run=$run load=$load failed" | tee -a "$out"
        fi
      done
    done
  done
done

# Median and range of every numeric figure, per build and show.
echo "--- median [min..max] over the runs in $out"
awk '$NF != "failed" {
  key = $2 " " $1
  for (i = 3; i <= NF; ++i) {
    split($i, kv, "=")
    if (kv[1] == "run" || kv[2] !~ /^-?[0-9.]+$/) continue
    if (!((key, kv[1]) in count)) order[key, ++fields[key]] = kv[1]
    n = ++count[key, kv[1]]
    value[key, kv[1], n] = kv[2]
  }
  groups[key] = 1
}
END {
  for (g in groups) {
    line = g
    for (f = 1; f <= fields[g]; ++f) {
      name = order[g, f]
      n = count[g, name]
      for (i = 1; i <= n; ++i) v[i] = value[g, name, i] + 0
      for (i = 2; i <= n; ++i) { x = v[i]; j = i - 1; while (j > 0 && v[j] > x) { v[j + 1] = v[j]; --j } v[j + 1] = x }
      line = line sprintf(" %s=%g[%g..%g]", name, v[int((n + 1) / 2)], v[1], v[n])
    }
    print line
  }
}' "$out" | sort

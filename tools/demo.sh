#!/usr/bin/env bash
# Plays the demo show in a real window: sets up the machine (Debian packages), builds the
# player and the demo show (tools/kvdemo paints it: texts, pictures in motion, transitions,
# music, a navigation bar that comes with the pointer), and plays it on the desktop (DISPLAY or
# WAYLAND_DISPLAY must name one). The show closes itself after its last slide (36 s); the
# player's exit status is this script's:
#   0    the show played to its end, or was closed (its window, or SIGTERM while it played)
#   130  Ctrl+C (SIGINT) closed it
#   1    it could not be played (the message says why; also when a signal closed that message)
#   128 + the signal's number  SIGTERM or SIGINT closed a message box of the show's (143, 130),
#        or a second such signal ended the player at once
#   tools/demo.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash tools/setup.sh

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target kavviewer demo_show

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display (DISPLAY or WAYLAND_DISPLAY) to play the demo show on" >&2
  exit 1
fi
# A real window: never the tests' offscreen driver.
unset SDL_VIDEODRIVER
status=0
"$build/bin/kavviewer" -exename "$root/$build/demo/demo.kvshow" || status=$?
exit "$status"

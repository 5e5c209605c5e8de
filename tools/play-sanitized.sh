#!/usr/bin/env bash
# Plays a show with the sanitizer build's player (AddressSanitizer, UndefinedBehaviorSanitizer,
# leak detection on) on SDL's offscreen driver with the dummy sound driver, never on a desktop.
# Fails when a sanitizer reports anything (a leak included) or when the player does not end with
# status 0.
#
#   tools/play-sanitized.sh [SHOW [PLAYER SWITCHES...]]
#
# SHOW defaults to the sanitizer build's demo show (build/sanitize/demo/demo.kvshow); the player
# is build/sanitize/bin/kavviewer unless KAV_SANITIZED_PLAYER names another. The run is cut after
# KAV_PLAY_SECONDS (default 300) seconds. The player's standard error follows when it ends.
set -u -o pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/tools/sanitizer-env.sh"

player="${KAV_SANITIZED_PLAYER:-$root/build/sanitize/bin/kavviewer}"
show="${1:-$root/build/sanitize/demo/demo.kvshow}"
[ $# -gt 0 ] && shift
seconds="${KAV_PLAY_SECONDS:-300}"

if [ ! -x "$player" ]; then
  echo "play-sanitized: no player at $player (build kavviewer in build/sanitize first)" >&2
  exit 2
fi
if [ ! -f "$show" ]; then
  echo "play-sanitized: no show at $show" >&2
  exit 2
fi
# The player reads a relative path from its own folder.
show="$(realpath "$show")"

# Leak detection on whatever the caller's options say; a report ends the process with its own
# status rather than an abort, so that it can be told from the player's.
export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=1:abort_on_error=0:exitcode=86"

# Mesa's GL driver keeps memory that only its own globals point to; SDL unloads the driver when
# the window goes, and the leak check at exit would count that memory against the player.
# Preloaded, the libraries stay mapped to the end (the test programs load them for the same
# reason). Libraries missing on this machine are left out.
preload=()
for library in libGLdispatch.so.0 libglapi.so.0 libGL.so.1 libGLX.so.0 libEGL.so.1 libGLX_mesa.so.0 \
               libEGL_mesa.so.0; do
  for folder in /usr/lib/x86_64-linux-gnu /usr/lib/aarch64-linux-gnu /usr/lib64 /usr/lib; do
    if [ -e "$folder/$library" ]; then preload+=("$folder/$library"); break; fi
  done
done
for driver in /usr/lib/*/dri/swrast_dri.so /usr/lib/dri/swrast_dri.so; do
  if [ -e "$driver" ]; then preload+=("$driver"); break; fi
done
preload_list="$(IFS=:; echo "${preload[*]:-}")"

errors="$(mktemp)"
trap 'rm -f "$errors"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy \
    LD_PRELOAD="$preload_list${LD_PRELOAD:+:$LD_PRELOAD}" \
    timeout --kill-after=10 "$seconds" "$player" -exename "$show" "$@" 2>"$errors"
status=$?
cat "$errors" >&2

if grep -qE "ERROR: (Address|Leak)Sanitizer|runtime error:|SUMMARY: (Address|Leak|UndefinedBehavior)Sanitizer" \
     "$errors"; then
  echo "play-sanitized: the sanitizers reported on $show (status $status)" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "play-sanitized: the player ended with status $status on $show" >&2
  exit 1
fi
echo "play-sanitized: $show played clean" >&2

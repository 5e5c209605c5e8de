#!/usr/bin/env bash
# Proves that the test programs never reach a desktop: each release test program runs whole with
# DISPLAY naming a live X server (a private Xvfb that logs every client) and without SDL's driver
# variables, as when started by hand in a desktop session. Any client connecting fails the check.
#   tools/check-no-desktop.sh   (after tools/test.sh built build/release)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

display=""
for n in $(seq 90 130); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no-desktop: no free display number" >&2; exit 1; }
audit="$(mktemp)"
Xvfb "$display" -audit 4 -nolisten tcp -screen 0 1024x768x24 >"$audit" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -f "$audit"' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
[ -e "/tmp/.X11-unix/X${display#:}" ] || { echo "no-desktop: Xvfb did not start" >&2; cat "$audit" >&2; exit 1; }

status=0
for program in build/release/tests/*_tests; do
  env -u SDL_VIDEODRIVER -u SDL_AUDIODRIVER -u WAYLAND_DISPLAY DISPLAY="$display" \
    "$program" --gtest_brief=1 >/dev/null 2>&1 || { echo "no-desktop: $program failed" >&2; status=1; }
done
if grep -q "connected" "$audit"; then
  echo "no-desktop: a test program connected to the X server $display:" >&2
  grep "connected" "$audit" >&2
  exit 1
fi
[ "$status" -eq 0 ] || exit 1
echo "no-desktop: no test program connected to $display"

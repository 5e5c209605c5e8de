# Sourced by tools/test.sh: proves that the test programs never reach a desktop. It starts a
# private Xvfb that logs every client, names it in DISPLAY (as a desktop session would) and drops
# SDL's driver variables, so the suite runs as when started by hand on a desktop; the test
# programs must keep off it themselves (tests/support/TestMain.cpp). `no_desktop_verdict` then
# fails if any client connected. A test that needs an X server starts its own.
no_desktop_start() {
  local n
  no_desktop_display=""
  for n in $(seq 90 130); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then no_desktop_display=":$n"; break; fi
  done
  [ -n "$no_desktop_display" ] || { echo "no-desktop: no free display number" >&2; return 1; }
  no_desktop_audit="$(mktemp)"
  Xvfb "$no_desktop_display" -audit 4 -nolisten tcp -screen 0 1024x768x24 >"$no_desktop_audit" 2>&1 &
  no_desktop_xvfb=$!
  trap 'no_desktop_stop' EXIT
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${no_desktop_display#:}" ] && break; sleep 0.1; done
  if [ ! -e "/tmp/.X11-unix/X${no_desktop_display#:}" ]; then
    echo "no-desktop: Xvfb did not start" >&2
    cat "$no_desktop_audit" >&2
    return 1
  fi
  export DISPLAY="$no_desktop_display"
  unset WAYLAND_DISPLAY SDL_VIDEODRIVER SDL_AUDIODRIVER
}

no_desktop_stop() {
  [ -n "${no_desktop_xvfb:-}" ] && { kill "$no_desktop_xvfb" 2>/dev/null; wait "$no_desktop_xvfb" 2>/dev/null; }
  [ -n "${no_desktop_audit:-}" ] && rm -f "$no_desktop_audit"
  no_desktop_xvfb="" no_desktop_audit=""
}

no_desktop_verdict() {
  if grep -q "connected" "$no_desktop_audit"; then
    echo "no-desktop: a test program connected to the X server $no_desktop_display:" >&2
    grep "connected" "$no_desktop_audit" >&2
    return 1
  fi
  echo "no-desktop: no test program connected to $no_desktop_display"
}

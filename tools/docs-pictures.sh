#!/usr/bin/env bash
# Makes the README's pictures: plays the demo show on an X server of its own (the demo show's
# end-to-end test, which starts its own Xvfb and keeps its screenshots when KAV_DEMO_SHOTS names
# a folder) and draws the transitions' contact sheet with kvtrans; writes docs/demo.png and
# docs/transitions.png. Builds what it needs in build/release first.
#   tools/docs-pictures.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target kav_tests kavviewer demo_show kvtrans

shots="$(mktemp -d)"
trap 'rm -rf "$shots"' EXIT
# Never the desktop: the test names its own display; SDL's drivers as the suite has them.
unset DISPLAY WAYLAND_DISPLAY
SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy KAV_DEMO_SHOTS="$shots" \
  "$build/tests/kav_tests" --gtest_filter='DemoShowXvfbTest.*'
mkdir -p docs
cp "$shots/demo-slide3.png" docs/demo.png
# A row per transition variant, a column per progress value.
"$build/tools/kvtrans" sheet docs/transitions.png --size 80x45 --progress 0.25,0.5,0.75 >/dev/null
ls -l docs/demo.png docs/transitions.png

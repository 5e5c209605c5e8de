#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need.
# Idempotent: asks apt only for what is missing, so a second run takes a moment.
# fonts-dejavu-extra carries the italic and oblique DejaVu faces the demo show's captions use;
# the tests read only the fonts-dejavu-core files (tests/support/DejaVuFonts.h).
# xfonts-base carries the X server fonts SDL's message box needs: the test of the error box
# (tests/Kav/ErrorBoxXvfbTest.cpp) names them for its own Xvfb; every other test's server
# keeps to its built-in fonts.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  clang libclang-rt-14-dev
  zlib1g-dev libjpeg62-turbo-dev libpng-dev libmpg123-dev liblcms2-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  libvorbis-dev libsdl2-dev libegl-dev libgl-dev libgl1-mesa-dri
  libfreetype-dev libfontconfig-dev libharfbuzz-dev libfribidi-dev libcups2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core fonts-dejavu-extra unicode-data xvfb xauth llvm-14 libx11-dev libxrender-dev libxdamage-dev xfonts-base
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

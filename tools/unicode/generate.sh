#!/bin/bash
# Rebuilds the generated case tables under src/ from the installed Unicode data.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
data=${1:-/usr/share/unicode}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O1 -Wall -Wextra -o "$work/UnicodeTablesGen" "$here/UnicodeTablesGen.cpp"
mkdir -p "$root/src/platform/user"
"$work/UnicodeTablesGen" "$data" "$root/src"

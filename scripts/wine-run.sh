#!/usr/bin/env bash
# Runs one Windows program of a build tree under Wine (ctest's emulator).
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$(cd "$(dirname "$1")" && while [ ! -f CMakeCache.txt ] && [ "$PWD" != / ]; do cd ..; done && pwd)
source "$root/scripts/wine-env.sh" "$tree"
exec wine "$@"

#!/usr/bin/env bash
# Runs one Windows program of a build tree under Wine (ctest's emulator), in
# that tree's own prefix.
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$(cd "$(dirname "$1")" && while [ ! -f CMakeCache.txt ] && [ "$PWD" != / ]; do cd ..; done && pwd)
if [ ! -f "$tree/CMakeCache.txt" ]; then
  echo "wine-run: $1 is not inside a build tree" >&2
  exit 2
fi
source "$root/scripts/wine-env.sh" "$tree"
# LOADER_MODEM_LINES=1: give pseudo-terminals the modem lines of a real UART.
if [ "${LOADER_MODEM_LINES:-0}" = 1 ]; then
  export LD_PRELOAD="$LOADER_NATIVE_TREE/tests/winebed/libwine_modem_lines.so${LD_PRELOAD:+:$LD_PRELOAD}"
fi
exec "$WINE" "$@"

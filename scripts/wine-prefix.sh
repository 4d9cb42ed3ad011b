#!/usr/bin/env bash
# wine-prefix.sh BUILD_TREE start|stop
# start: creates the tree's prefix once, then starts its server detached from
#        our pipes (Wine's services would otherwise hold ctest's output open).
# stop:  ends every process of that prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/wine-env.sh" "$1"

case $2 in
start)
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i </dev/null >/dev/null 2>&1
    # A crash must fail the test, not open Wine's debugger (whose exit status is random).
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Debugger /t REG_SZ /d 'no-debugger.exe' /f </dev/null >/dev/null 2>&1
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Auto /t REG_SZ /d 1 /f </dev/null >/dev/null 2>&1
  fi
  # COM1 and COM2 map to the links line1 and line2 in the build tree (not
  # "com1": Windows reads any name COMn as the device itself). The mapping
  # takes effect when the prefix's server starts again.
  mkdir -p "$LOADER_PORTS_DIR"
  if [ "$(cat "$WINEPREFIX/.loader-ports" 2>/dev/null)" != "$LOADER_PORTS_DIR/line" ]; then
    for n in 1 2; do
      wine reg add 'HKLM\Software\Wine\Ports' /v COM$n /t REG_SZ \
        /d "$LOADER_PORTS_DIR/line$n" /f </dev/null >/dev/null 2>&1
    done
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
    echo "$LOADER_PORTS_DIR/line" >"$WINEPREFIX/.loader-ports"
  fi
  wineserver -p </dev/null >/dev/null 2>&1
  wine cmd /c exit </dev/null >/dev/null 2>&1
  ;;
stop)
  wineserver -k </dev/null >/dev/null 2>&1 || true
  # Native peers that a Windows test or benchmark started on this tree's lines.
  pkill -f "(line_peer|receiver_sim) --link $LOADER_PORTS_DIR/" 2>/dev/null || true
  ;;
*)
  echo "usage: wine-prefix.sh BUILD_TREE start|stop" >&2
  exit 2
  ;;
esac

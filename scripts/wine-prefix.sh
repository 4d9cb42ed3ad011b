#!/usr/bin/env bash
# wine-prefix.sh BUILD_TREE start|stop|running
# start:   creates the tree's prefix once, then starts its server detached from
#          our pipes (Wine's services would otherwise hold ctest's output open),
#          and, on $DISPLAY, the desktop with the tree's desktop_holder.exe,
#          which keeps it open until stop (or until that display goes): a
#          desktop that a test started would hold that test's output open for
#          as long as other programs use it.
# stop:    ends every process of that prefix.
# running: exit status 0 when the prefix's server runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/wine-env.sh" "$1"

# The pid of a process of this prefix that runs COMMAND; fails when none does.
prefix_process() { # COMMAND
  local proc command
  for proc in /proc/[0-9]*; do
    # (A process may end between the listing and the read.)
    { IFS= read -r -d '' command <"$proc/cmdline"; } 2>/dev/null || continue
    [ "$command" = "$1" ] || continue
    grep -qzxF "WINEPREFIX=$WINEPREFIX" "$proc/environ" 2>/dev/null || continue
    echo "${proc#/proc/}"
    return 0
  done
  return 1
}

# The display a process of ours was started on.
display_of() { # PID
  { grep -z '^DISPLAY=' "/proc/$1/environ" || true; } 2>/dev/null | tr -d '\0' | cut -d= -f2-
}

# The prefix's server runs: its working folder is named after the prefix's
# device and inode.
server_running() {
  [ -d "$WINEPREFIX" ] || return 1
  local dev ino id proc
  read -r dev ino < <(stat -c '%d %i' "$WINEPREFIX")
  id=$(printf 'server-%x-%x' "$dev" "$ino")
  for proc in /proc/[0-9]*; do
    [[ "$(readlink "$proc/cwd" 2>/dev/null)" == */"$id" ]] && return 0
  done
  return 1
}

# TEXT as a string of a .reg file.
reg_string() { # TEXT
  local text=${1//\\/\\\\}
  echo "${text//\"/\\\"}"
}

case $2 in
start)
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    made="$_wine_tree/wineprefix"
    if [ "$WINEPREFIX" != "$made" ] && [ -f "$made/system.reg" ]; then
      # Another bed of the tree: a copy of its first prefix, not a new one.
      # Wine's own programs and libraries there (about 650 MB) are only
      # ever read: they are shared as hard links; every other file (the
      # registry, the ini files, what the tests write) is the bed's own copy.
      mkdir -p "$(dirname "$WINEPREFIX")"
      cp -a --link "$made" "$WINEPREFIX"
      (cd "$made" && find . -type f ! \( -iname '*.dll' -o -iname '*.exe' -o -iname '*.drv' \
        -o -iname '*.sys' -o -iname '*.ocx' -o -iname '*.acm' -o -iname '*.cpl' \
        -o -iname '*.tlb' -o -iname '*.ax' -o -iname '*.ds' -o -iname '*.nls' \) -print0) |
        while IFS= read -r -d '' file; do
          cp -p --remove-destination "$made/$file" "$WINEPREFIX/$file"
        done
    else
      mkdir -p "$WINEPREFIX"
      "$WINE" wineboot -i </dev/null >/dev/null 2>&1
    fi
  fi
  # Settings of the test bed, applied again whenever they change here; they
  # take effect when the prefix's server starts again.
  mkdir -p "$LOADER_PORTS_DIR"
  bed="ports=1,2,12,13,14,15:$LOADER_PORTS_DIR/line x11=unmanaged,undecorated aedebug=64,32"
  if [ "$(cat "$WINEPREFIX/.loader-bed" 2>/dev/null)" != "$bed" ]; then
    # One import for all of them: every Wine program started costs a second.
    settings=$WINEPREFIX/loader-bed.reg
    {
      echo REGEDIT4
      # A crash must fail the test, not open Wine's debugger (whose exit
      # status is random). A 32-bit program reads the 32-bit view.
      for key in 'Software' 'Software\Wow6432Node'; do
        echo
        echo "[HKEY_LOCAL_MACHINE\\$key\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug]"
        echo '"Debugger"="no-debugger.exe"'
        echo '"Auto"="1"'
      done
      # COM1 and COM2 map to the links line1 and line2 in the build tree (not
      # "com1": Windows reads any name COMn as the device itself); COM12 to
      # COM15 to line12 to line15, for ports that open only as \\.\COM12
      # (the station window's four tiles take all four).
      echo
      echo '[HKEY_LOCAL_MACHINE\Software\Wine\Ports]'
      for n in 1 2 12 13 14 15; do
        echo "\"COM$n\"=\"$(reg_string "$LOADER_PORTS_DIR/line$n")\""
      done
      # No window manager runs on the test display: Wine draws the captions
      # itself, and hiding a window does not wait two seconds for a manager.
      echo
      echo '[HKEY_CURRENT_USER\Software\Wine\X11 Driver]'
      echo '"Decorated"="N"'
      echo '"Managed"="N"'
    } >"$settings"
    "$WINE" regedit /S "$settings" </dev/null >/dev/null 2>&1
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
    echo "$bed" >"$WINEPREFIX/.loader-bed"
  fi
  # A server that runs already (an earlier start, the user's demo) is kept.
  server_running || wineserver -p </dev/null >/dev/null 2>&1
  "$WINE" cmd /c exit </dev/null >/dev/null 2>&1
  # The desktop is made on the display of the program that starts it; without
  # a display there is nothing to hold (a program without windows needs none).
  holder="$LOADER_HELPER_TREE/tests/winebed/desktop_holder.exe"
  desktop='C:\windows\system32\explorer.exe'
  if [ -n "${DISPLAY:-}" ] && [ -f "$holder" ]; then
    held=$(prefix_process "$holder" || true)
    shown=$(prefix_process "$desktop" || true)
    if [ -z "$held" ] || [ -z "$shown" ] || [ "$(display_of "$shown")" != "$DISPLAY" ]; then
      # Held for another display, or no longer shown (its X server went): a
      # fresh holder on this display, with a desktop of its own.
      for pid in $held $shown; do
        kill -KILL "$pid" 2>/dev/null || true
      done
      for _ in $(seq 100); do
        prefix_process "$holder" >/dev/null || prefix_process "$desktop" >/dev/null || break
        sleep 0.05
      done
      # It stays (one a prefix) until stop; its streams and the desktop's are /dev/null.
      setsid "$WINE" "$holder" </dev/null >/dev/null 2>&1 &
      for _ in $(seq 200); do
        prefix_process "$desktop" >/dev/null && break
        sleep 0.05
      done
    fi
  fi
  ;;
running)
  server_running
  ;;
stop)
  wineserver -k </dev/null >/dev/null 2>&1 || true
  # Native peers that a Windows test or benchmark started on this tree's lines.
  pkill -f "(line_peer|receiver_sim) --link $LOADER_PORTS_DIR/" 2>/dev/null || true
  ;;
*)
  echo "usage: wine-prefix.sh BUILD_TREE start|stop|running" >&2
  exit 2
  ;;
esac

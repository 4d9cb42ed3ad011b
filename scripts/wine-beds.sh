#!/usr/bin/env bash
# wine-beds.sh BUILD_TREE start|stop
# The tree's Wine test beds, which ctest hands out to the tests that use the
# ports or the settings file (winebeds.json in the tree): bed 0 is the tree's
# own prefix on the caller's $DISPLAY; bed K (1, 2, ...) a copy of it in
# bedK/, with ports and an X server of its own.
# start: every bed's prefix and server, and each further bed's X server.
# stop:  ends every bed's processes and those X servers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$(cd "$1" && pwd)
beds=$(grep -o '"id"' "$tree/winebeds.json" 2>/dev/null | wc -l)
[ "$beds" -ge 1 ] || beds=1

case $2 in
start)
  "$root/scripts/wine-prefix.sh" "$tree" start
  # The further beds, each a copy of the first, start side by side: a start
  # mostly waits for Wine's services.
  starting=()
  for ((bed = 1; bed < beds; bed++)); do
    mkdir -p "$tree/bed$bed"
    # An X server of the bed's own, kept until stop (its pid beside it).
    pid_file="$tree/bed$bed/xvfb.pid"
    if ! { [ -f "$pid_file" ] && kill -0 "$(cat "$pid_file")" 2>/dev/null; }; then
      (
        source "$root/scripts/xvfb.sh"
        start_xvfb
        echo "$XVFB_PID" >"$pid_file"
        echo "$DISPLAY" >"$tree/bed$bed/display"
      )
    fi
    LOADER_WINE_BED=$bed DISPLAY=$(cat "$tree/bed$bed/display") \
      "$root/scripts/wine-prefix.sh" "$tree" start &
    starting+=($!)
  done
  failed=0
  for pid in "${starting[@]}"; do
    wait "$pid" || failed=1
  done
  if [ "$failed" -ne 0 ]; then
    echo "wine-beds: a test bed of $tree did not start" >&2
    exit 1
  fi
  ;;
stop)
  for ((bed = beds - 1; bed >= 0; bed--)); do
    LOADER_WINE_BED=$bed "$root/scripts/wine-prefix.sh" "$tree" stop
    pid_file="$tree/bed$bed/xvfb.pid"
    if [ "$bed" -gt 0 ] && [ -f "$pid_file" ]; then
      kill "$(cat "$pid_file")" 2>/dev/null || true
      rm -f "$pid_file" "$tree/bed$bed/display"
    fi
  done
  ;;
*)
  echo "usage: wine-beds.sh BUILD_TREE start|stop" >&2
  exit 2
  ;;
esac

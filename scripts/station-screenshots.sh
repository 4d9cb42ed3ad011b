#!/usr/bin/env bash
# A screenshot of station.exe on the current X display (the test run's
# Xvfb) with four tiles mid-load: receiver_sim on the ptys behind COM12 to
# COM15, each paced at another baud rate so that the bars stand apart when
# the picture is taken. On the way it checks that every tile's receiver
# started, and that closing the window (WM_CLOSE) ends station.exe with 15:
# the four units stopped mid-load.
# Usage: station-screenshots.sh TREE [DPI [TILES]]
# DPI (96 unless given) is the prefix's LogPixels while the picture is taken
# (Wine's screen DPI: 120 is 125%, 144 150%, 192 200%), put back after;
# TILES (4 unless given, up to 16) adds tiles on COM1 to COM11 and COM16
# beside the four, most of them on ports that the bed does not list.
# TREE/station.png is the picture at 96 DPI with four tiles, else
# station-dpi-DPI.png, or station-TILES.png at 96 DPI.
# The prefix's server must be running (scripts/wine-prefix.sh TREE start).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$(cd "$1" && pwd)
dpi=${2:-96}
tiles=${3:-4}
window_wait_ms=20000
picture=station.png
[ "$dpi" = 96 ] || picture=station-dpi-$dpi.png
[ "$tiles" = 4 ] || picture=station-$tiles.png
[ "$dpi" = 96 ] || [ "$tiles" = 4 ] || picture=station-dpi-$dpi-$tiles.png
devices=COM12,COM13,COM14,COM15
count=4
for port in 1 2 3 4 5 6 7 8 9 10 11 16; do
  [ "$count" -lt "$tiles" ] || break
  devices+=,COM$port
  count=$((count + 1))
done
source "$root/scripts/wine-env.sh" "$tree"
source "$root/tests/e2e/lib.sh" # probe, windows_path, T_STARTED

sim_exe=$LOADER_NATIVE_TREE/sim/receiver_sim
work=$(mktemp -d)
image=$work/firmware.qpk
results_log=$WINEPREFIX/drive_c/Temp/station-results.jsonl
[ ! -f "$results_log" ] || cp "$results_log" "$work/saved-results.jsonl"
station='' sims=()
cleanup() {
  local pid
  for pid in $station "${sims[@]}"; do
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -f "$LOADER_PORTS_DIR"/line{12,13,14,15}
  [ "$dpi" = 96 ] || wine_reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f
  if [ -f "$work/saved-results.jsonl" ]; then
    cp "$work/saved-results.jsonl" "$results_log"
  else
    rm -f "$results_log"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
give_up() {
  echo "station-screenshots: $*" >&2
  exit 1
}

wine_reg() {
  "$WINE" reg "$@" </dev/null >/dev/null 2>&1
}
# Each program Wine starts reads the screen's DPI from here as it starts.
[ "$dpi" = 96 ] || wine_reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f ||
  give_up "cannot set the prefix's LogPixels to $dpi"

mkdir -p "$LOADER_PORTS_DIR"
declare -A baud=([12]=9600 [13]=14400 [14]=19200 [15]=28800)
for port in 12 13 14 15; do
  rm -f "$LOADER_PORTS_DIR/line$port"
  "$sim_exe" --image "$image" --create-image 64K --link "$LOADER_PORTS_DIR/line$port" \
    --baud "${baud[$port]}" --order seq --max-ms 120000 >"$work/sim$port.out" 2>&1 &
  sims+=($!)
  for _ in $(seq 100); do
    [ -L "$LOADER_PORTS_DIR/line$port" ] && break
    nap 0.05
  done
  [ -L "$LOADER_PORTS_DIR/line$port" ] || give_up "receiver_sim on COM$port did not start"
done

(cd "$work" && LC_ALL=C.UTF-8 exec "$root/scripts/wine-run.sh" "$tree/station.exe" \
  --device "$devices" "$(windows_path "$image")") &
station=$!
probe --program station.exe wait-window "$window_wait_ms" >/dev/null || give_up "no window"
for tile in 0 1 2 3; do
  probe --program station.exe wait-text $((2003 + 10 * tile)) "$T_STARTED" 20000 >/dev/null ||
    give_up "tile $tile's receiver did not start"
done
# Long enough for the slowest bar to show, short of the fastest's end.
sleep 6
read -r left top right bottom < <(probe --program station.exe rect 0)
import -window root -crop "$((right - left))x$((bottom - top))+$left+$top" +repage \
  "$tree/$picture"

probe --program station.exe close >/dev/null
for _ in $(seq 100); do
  kill -0 "$station" 2>/dev/null || break
  nap 0.2
done
kill -0 "$station" 2>/dev/null && give_up "station.exe still runs 20 s after WM_CLOSE"
status=0
wait "$station" || status=$?
station=''
[ "$status" -eq 15 ] || give_up "station.exe ended with status $status, expected 15 (units stopped)"
echo "screenshot: ${tree#"$root"/}/$picture"

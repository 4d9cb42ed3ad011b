#!/usr/bin/env bash
# Screenshots of loader.exe on the current X display (the test run's Xvfb):
# the window as it starts, and with the port settings panel slid out and
# docked at its right edge. On the way it checks that the panel slid out,
# that COM 2 chosen in it lands in the settings file (the prefix's own file
# is put back after), and that Stop and Exit ends the program with 0.
# Usage: loader-screenshots.sh TREE [WINDOW_WAIT_MS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$(cd "$1" && pwd)
window_wait_ms=${2:-20000}
source "$root/scripts/wine-env.sh" "$tree"
source "$root/tests/e2e/lib.sh" # probe

work=$(mktemp -d)
settings_file=$WINEPREFIX/drive_c/Temp/SerialPort.ini
mkdir -p "$(dirname "$settings_file")"
[ ! -f "$settings_file" ] || cp "$settings_file" "$work/saved-settings.ini"
printf '[SERIALPORT]\r\nPORT=0\r\nSPEED=115200\r\nPATH=\r\n' >"$settings_file"
: >"$work/SerialPort.ini" # not a first run: the settings stay
loader=''
cleanup() {
  [ -z "$loader" ] || kill -KILL "$loader" 2>/dev/null || true
  if [ -f "$work/saved-settings.ini" ]; then
    cp "$work/saved-settings.ini" "$settings_file"
  else
    rm -f "$settings_file"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
# A check of the screenshots that fails ends them.
give_up() {
  echo "loader-screenshots: $*" >&2
  exit 1
}

started=$SECONDS
(cd "$work" && exec "$root/scripts/wine-run.sh" "$tree/loader.exe") &
loader=$!
probe wait-window "$window_wait_ms" >/dev/null
echo "the window shows $((SECONDS - started)) s after the start"
sleep 1
read -r left top right bottom < <(probe rect 0)
import -window root -crop "$((right - left))x$((bottom - top))+$left+$top" +repage \
  "$tree/loader.png"
probe click 1011 >/dev/null
sleep 1.5
# The panel is 20 pixels below the window's top and as high as its own start.
import -window root -crop "$((right - left + 240))x$((bottom - top))+$left+$top" +repage \
  "$tree/loader-panel.png"
# Docked, the panel's part of the picture is no longer the empty desktop.
colours=$(convert "$tree/loader-panel.png" -crop "200x$((bottom - top))+$((right - left + 20))+0" \
  +repage -format %k info:)
[ "$colours" -gt 8 ] || give_up "the port settings panel did not slide out"

probe click 1007 >/dev/null # COM 2
for _ in $(seq 50); do
  grep -q '^PORT=1' "$settings_file" && break
  nap 0.2
done
grep -q '^PORT=1' "$settings_file" ||
  give_up "COM 2 is not in the settings file: $(tr -d '\r' <"$settings_file")"

probe click 1010 >/dev/null # Stop and Exit
for _ in $(seq 300); do
  kill -0 "$loader" 2>/dev/null || break
  nap 0.2
done
kill -0 "$loader" 2>/dev/null && give_up "loader.exe still runs 60 s after Stop and Exit"
status=0
wait "$loader" || status=$?
loader=''
[ "$status" -eq 0 ] || give_up "loader.exe ended with status $status after Stop and Exit"
echo "screenshots: ${tree#"$root"/}/loader.png, ${tree#"$root"/}/loader-panel.png"

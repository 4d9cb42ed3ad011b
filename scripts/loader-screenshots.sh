#!/usr/bin/env bash
# Screenshots of loader.exe on the current X display (the test run's Xvfb):
# the window as it starts, and with the port settings panel slid out and
# docked at its right edge. Usage: loader-screenshots.sh TREE
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$(cd "$1" && pwd)
probe() { "$root/scripts/wine-run.sh" "${LOADER_HELPER_TREE:-$tree}/tests/e2e/loader_probe.exe" "$@"; }

# A folder of its own, so that the first-run marker lands there.
work=$(mktemp -d)
(cd "$work" && exec "$root/scripts/wine-run.sh" "$tree/loader.exe") &
loader=$!
trap 'kill "$loader" 2>/dev/null || true; rm -rf "$work"' EXIT
probe wait-window 20000 >/dev/null
sleep 1
read -r left top right bottom < <(probe rect 0)
import -window root -crop "$((right - left))x$((bottom - top))+$left+$top" +repage \
  "$tree/loader.png"
probe click 1011 >/dev/null
sleep 1.5
# The panel is 20 pixels below the window's top and as high as its own start.
import -window root -crop "$((right - left + 240))x$((bottom - top))+$left+$top" +repage \
  "$tree/loader-panel.png"
probe click 1010 >/dev/null || true # Stop and Exit
wait "$loader" || true
echo "screenshots: ${tree#"$root"/}/loader.png, ${tree#"$root"/}/loader-panel.png"

#!/usr/bin/env bash
# A picture of the custom controls in their states (tests/win/Gallery.cpp)
# on the current X display (the test bed's Xvfb): TREE/gallery.png. It fails
# when the gallery's window never shows, or the picture is blank.
# Usage: gallery-screenshot.sh TREE
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$(cd "$1" && pwd)
source "$root/scripts/wine-env.sh" "$tree"

# The gallery stays for 8 s, then ends by itself.
"$root/scripts/wine-run.sh" "$tree/tests/win/gallery.exe" 8 &
gallery=$!
shown=''
for _ in $(seq 100); do
  shown=$(xdotool search --onlyvisible --name 'QPK Loader: denetimler' 2>/dev/null || true)
  [ -z "$shown" ] || break
  sleep 0.1
done
if [ -z "$shown" ]; then
  kill "$gallery" 2>/dev/null || true
  echo "gallery-screenshot: the gallery's window never showed" >&2
  exit 1
fi
sleep 1 # its first paint
import -window root -crop 520x330+0+0 +repage "$tree/gallery.png"
wait "$gallery"
# The bars' ramps alone give dozens of colours; a blank picture has one.
colours=$(identify -format '%k' "$tree/gallery.png")
if [ "$colours" -lt 16 ]; then
  echo "gallery-screenshot: the picture has $colours colours: the controls were not drawn" >&2
  exit 1
fi
echo "screenshot: ${tree#"$root"/}/gallery.png ($colours colours)"

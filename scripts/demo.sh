#!/usr/bin/env bash
# The main job, on a fresh Debian machine: installs what is missing, builds,
# starts the simulated receiver with a sample image on COM1 of the build's
# Wine prefix, loads the image with loader.exe (auto mode), takes a
# screenshot while the transfer runs, and reports the receiver's verdict.
# Exit status: the simulator's (0 only when the image arrived byte-exact).
#
# Environment:
#   LOADER_TREE        the Windows build tree (default build/win64; another
#                      tree must have been configured already)
#   DEMO_IMAGE_SIZE    size of the sample image (default 64K)
#   DEMO_BAUD          pace of the simulated line (default 115200)
# Without DISPLAY the demo runs on a private X server of its own.
source "$(dirname "$0")/preamble.sh"
# What the demo runs: the simulator, the loader, the probe that reads its
# window, and the holder of the prefix's desktop.
readonly WIN_TARGETS=loader,loader_probe,desktop_holder
tree=${LOADER_TREE:-$root/build/win64}
image_size=${DEMO_IMAGE_SIZE:-64K}
baud=${DEMO_BAUD:-115200}

readonly T_STARTED='YÜKLEME İŞLEMİ BAŞLADI..'

"$root/scripts/install-deps.sh"
if [ -z "${LOADER_TREE:-}" ]; then
  "$root/scripts/build.sh" native:receiver_sim "win64:$WIN_TARGETS"
else
  echo "demo: building $tree"
  cmake --build "$tree" --target ${WIN_TARGETS//,/ }
fi
use_tree "$tree" wine
source "$root/scripts/loader-outcome.sh"
sim_exe=$LOADER_NATIVE_TREE/sim/receiver_sim
if [ ! -x "$sim_exe" ]; then
  echo "demo: $sim_exe is missing (scripts/build.sh native)" >&2
  exit 1
fi

work=$tree/demo
screenshot=$tree/demo.png
rm -rf "$work" "$screenshot"
mkdir -p "$work"

# Is the prefix's server running already (then it stays running)?
prefix_running() { "$root/scripts/wine-prefix.sh" "$tree" running; }

started_xvfb='' started_prefix='' sim_pid='' loader_pid=''
cleanup() {
  if [ -n "$loader_pid" ] && kill -0 "$loader_pid" 2>/dev/null; then
    kill -KILL "$loader_pid" 2>/dev/null || true
    wait "$loader_pid" 2>/dev/null || true
  fi
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  [ -z "$started_prefix" ] || "$root/scripts/wine-prefix.sh" "$tree" stop
  [ -z "$started_xvfb" ] || stop_xvfb
}
trap cleanup EXIT
trap 'exit 1' INT TERM

source "$root/scripts/xvfb.sh"
if [ -z "${DISPLAY:-}" ]; then
  start_xvfb
  started_xvfb=yes
  echo "demo: private X server on $DISPLAY"
fi
if prefix_running; then
  echo "demo: Wine prefix $WINEPREFIX (running already)"
else
  echo "demo: Wine prefix $WINEPREFIX"
  started_prefix=yes
  "$root/scripts/wine-prefix.sh" "$tree" start
fi

probe() {
  LC_ALL=C.UTF-8 "$root/scripts/wine-run.sh" "$tree/tests/e2e/loader_probe.exe" "$@"
}

# COM1 at 115200 baud; the empty marker in the loader's working folder keeps
# its first start there from resetting the settings.
mkdir -p "$WINEPREFIX/drive_c/Temp"
printf '[SERIALPORT]\r\nPORT=0\r\nSPEED=115200\r\nPATH=\r\n' >"$WINEPREFIX/drive_c/Temp/SerialPort.ini"
: >"$work/SerialPort.ini"

image=$work/sample.qpk
"$sim_exe" --image "$image" --create-image "$image_size" --order random --baud "$baud" \
  --link "$LOADER_PORTS_DIR/line1" --max-ms 600000 >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
  grep -q '^SLAVE ' "$work/sim.out" && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.05
done
if ! grep -q '^SLAVE ' "$work/sim.out"; then
  echo "demo: receiver_sim did not start" >&2
  cat "$work/sim.err" >&2
  exit 1
fi
echo "demo: receiver_sim plays the receiver on $(sed -n 's/^SLAVE //p' "$work/sim.out")" \
  "(COM1), sample image $image_size in random order at $baud baud"

windows_image="Z:${image//\//\\}"
(cd "$work" && exec "$root/scripts/wine-run.sh" "$tree/loader.exe" "$windows_image") \
  >"$work/loader.out" 2>"$work/loader.err" &
loader_pid=$!
echo "demo: loader.exe $windows_image"

# The screenshot once the transfer runs and the bar has moved: the loader's
# window only, cut from the screen.
if probe wait-text 1001 "$T_STARTED" 30000 >/dev/null && probe wait-pos 10 30000 >/dev/null; then
  sleep 1
  if read -r left top right bottom < <(probe rect 0); then
    import -window root -crop "$((right - left))x$((bottom - top))+$left+$top" +repage \
      "$screenshot"
  fi
else
  echo "demo: the transfer did not start; no screenshot" >&2
fi

# The transfer lasts as long as the receiver asks; then the loader ends.
while kill -0 "$loader_pid" 2>/dev/null && kill -0 "$sim_pid" 2>/dev/null; do
  sleep 0.1
done
for _ in $(seq 150); do
  kill -0 "$loader_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$loader_pid" 2>/dev/null; then
  echo "demo: loader.exe did not end after the transfer" >&2
  exit 1
fi
loader_status=0
wait "$loader_pid" || loader_status=$?
loader_pid=
sim_status=0
wait "$sim_pid" || sim_status=$?
sim_pid=
echo "demo: loader.exe ended with status $loader_status: $(describe_loader_status "$loader_status")"
grep '^receiver_sim: result=' "$work/sim.out" || true
if [ "$sim_status" -eq 0 ]; then
  echo "demo: verdict: the image arrived byte-exact"
else
  echo "demo: verdict: the load failed (receiver_sim exit status $sim_status):"
  cat "$work/sim.err"
fi
[ ! -f "$screenshot" ] || echo "demo: screenshot: ${screenshot#"$root"/}"
exit "$sim_status"

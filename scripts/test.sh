#!/usr/bin/env bash
# The one test command: installs what is missing, builds every tree and runs
# every test (native, qpkload for ARM under emulation, the Windows builds
# under Wine, the 32-bit one through Wine's 32-bit loader, again under
# ThreadSanitizer, and a bounded fuzz run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fuzz_seconds=${FUZZ_SECONDS:-30}

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" native win64 win32 tsan fuzz arm64 armhf

echo "== native tests"
ctest --test-dir "$root/build/native" --output-on-failure -j4

echo "== qpkload for arm64 and armhf under emulation (qemu-user, against the native simulator)"
emulation_started=$SECONDS
for arch in arm64 armhf; do
  ctest --test-dir "$root/build/$arch" -L emulated --output-on-failure -j2
done
echo "under emulation: $((SECONDS - emulation_started)) s"
echo "== Debian packages of arm64 and armhf (contents, lintian)"
for arch in arm64 armhf; do
  ctest --test-dir "$root/build/$arch" -L package --output-on-failure
done

echo "== Windows tests (64-bit build under Wine, on a private X server)"
source "$root/scripts/xvfb.sh"
start_xvfb
trap '"$root/scripts/wine-beds.sh" "$root/build/win64" stop; stop_xvfb' EXIT
"$root/scripts/wine-beds.sh" "$root/build/win64" start
ctest --test-dir "$root/build/win64" --output-on-failure -j3
echo "== gallery of the controls"
"$root/scripts/wine-run.sh" "$root/build/win64/tests/win/gallery.exe" 6 &
gallery=$!
sleep 4
import -window root -crop 520x330+0+0 +repage "$root/build/win64/gallery.png"
wait "$gallery"
echo "screenshot: build/win64/gallery.png"
echo "== the loader's window"
"$root/scripts/loader-screenshots.sh" "$root/build/win64"
"$root/scripts/wine-beds.sh" "$root/build/win64" stop
stop_xvfb
trap - EXIT

echo "== the 32-bit build through Wine's 32-bit loader (under qemu-user where this kernel runs no 32-bit code)"
emulation_started=$SECONDS
"$root/scripts/win32-run.sh"
echo "32-bit run: $((SECONDS - emulation_started)) s"

echo "== native tests under ThreadSanitizer"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir "$root/build/tsan" --output-on-failure -j2

echo "== fuzzing the frame reader for ${fuzz_seconds}s"
corpus="$root/build/fuzz/corpus"
mkdir -p "$corpus"
"$root/build/fuzz/tests/fuzz/read_frame_fuzz" -max_total_time="$fuzz_seconds" -seed=1 \
  -print_final_stats=1 "$corpus" "$root/tests/fuzz/seeds" 2>&1 | tail -n 12

cat "$root/build/win32/win32-summary.txt"
echo "test: all passed"

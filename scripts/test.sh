#!/usr/bin/env bash
# The one test command: installs what is missing, builds every tree and runs
# every test (native, the Windows build under Wine, again under
# ThreadSanitizer, a bounded fuzz run; then what runs under emulation:
# qpkload for ARM, and the 32-bit Windows build through Wine's 32-bit
# loader). It ends with what each part cost.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fuzz_seconds=${FUZZ_SECONDS:-30}

costs=()
part_started=$SECONDS
# Ends a part: its cost goes into the table printed at the end.
part_done() { # NAME
  costs+=("$(printf '%-58s %4d s' "$1" $((SECONDS - part_started)))")
  part_started=$SECONDS
}

"$root/scripts/install-deps.sh"
part_done "installing what is missing"

"$root/scripts/build.sh" native win64 tsan fuzz
part_done "building native, win64, tsan and fuzz"

echo "== native tests"
ctest --test-dir "$root/build/native" --output-on-failure -j4
part_done "native tests"

echo "== Windows tests (64-bit build under Wine, on private X servers)"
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
part_done "Windows tests, gallery and screenshots (win64)"

echo "== native tests under ThreadSanitizer"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir "$root/build/tsan" --output-on-failure -j2
part_done "native tests under ThreadSanitizer"

echo "== fuzzing the frame reader for ${fuzz_seconds}s"
corpus="$root/build/fuzz/corpus"
mkdir -p "$corpus"
"$root/build/fuzz/tests/fuzz/read_frame_fuzz" -max_total_time="$fuzz_seconds" -seed=1 \
  -print_final_stats=1 "$corpus" "$root/tests/fuzz/seeds" 2>&1 | tail -n 12
part_done "fuzzing the frame reader"
unemulated=$(printf '%s\n' "${costs[@]}" | awk '{ s += $(NF - 1) } END { print s }')

echo "== under emulation: qpkload for arm64 and armhf (qemu-user, against the native simulator)"
"$root/scripts/build.sh" arm64 armhf
part_done "building qpkload for arm64 and armhf"
for arch in arm64 armhf; do
  ctest --test-dir "$root/build/$arch" -L emulated --output-on-failure -j2
done
part_done "qpkload for arm64 and armhf under qemu-user"
echo "== Debian packages of arm64 and armhf (contents, lintian)"
for arch in arm64 armhf; do
  ctest --test-dir "$root/build/$arch" -L package --output-on-failure
done
part_done "Debian packages of arm64 and armhf"

echo "== under emulation: the 32-bit build through Wine's 32-bit loader (qemu-user where this kernel runs no 32-bit code)"
"$root/scripts/build.sh" win32
part_done "building win32"
"$root/scripts/win32-run.sh"
part_done "the 32-bit run"

cat "$root/build/win32/win32-summary.txt"
echo "== what each part cost"
printf '%s\n' "${costs[@]}"
all=$(printf '%s\n' "${costs[@]}" | awk '{ s += $(NF - 1) } END { print s }')
echo "without emulation: $unemulated s; under emulation: $((all - unemulated)) s; in all: $all s"
echo "test: all passed"

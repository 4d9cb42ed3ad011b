#!/usr/bin/env bash
# The one test command: installs what is missing, builds every tree and runs
# every test (native, the Windows build under Wine, again under
# ThreadSanitizer, a bounded fuzz run; then what runs under emulation:
# qpkload for ARM, the 32-bit Windows build through Wine's 32-bit loader,
# and the field bed's emulated machines); last, the documentation's
# commands against the trees it built. It ends with what each part cost.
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

"$root/scripts/build.sh" native
part_done "building native"

# The other trees build one after the other in the background, at the
# lowest priority, while the tests of those built before them run: the tests
# mostly wait (for a watchdog, a line, a window), and a waiting test is
# woken ahead of the build. Each tree's log and status land in build/.
builder=''
background_builds() { # TREE...
  local tree status
  for tree in "$@"; do
    status=0
    nice -n 19 "$root/scripts/build.sh" "$tree" >"$root/build/$tree.build-log" 2>&1 || status=$?
    echo "$status" >"$root/build/$tree.build-status"
  done
}
mkdir -p "$root/build"
for tree in win64 fuzz tsan arm64 armhf win32; do
  rm -f "$root/build/$tree.build-status"
done
background_builds win64 fuzz tsan arm64 armhf win32 &
builder=$!
# A process and every process under it.
kill_tree() { # PID
  local child
  for child in $(pgrep -P "$1"); do
    kill_tree "$child"
  done
  kill "$1" 2>/dev/null || true
}
fuzzer=''
cleanup() {
  [ -z "$builder" ] || kill_tree "$builder"
  [ -z "$fuzzer" ] || kill "$fuzzer" 2>/dev/null || true
  if [ -n "${XVFB_PID:-}" ]; then
    "$root/scripts/wine-beds.sh" "$root/build/win64" stop
    stop_xvfb
  fi
}
trap cleanup EXIT
# Waits for TREE's background build; a failed one ends the test command.
wait_for_build() { # TREE
  local status_file=$root/build/$1.build-status
  while [ ! -f "$status_file" ]; do
    kill -0 "$builder" 2>/dev/null || break
    sleep 1
  done
  if [ "$(cat "$status_file" 2>/dev/null)" != 0 ]; then
    tail -n 40 "$root/build/$1.build-log"
    echo "test: building $1 failed (build/$1.build-log)" >&2
    exit 1
  fi
  echo "build: $1 (built in the background: build/$1.build-log)"
}

echo "== native tests"
ctest --test-dir "$root/build/native" --output-on-failure -j6 -LE field
part_done "native tests"

echo "== Windows tests (64-bit build under Wine, on private X servers)"
wait_for_build win64
source "$root/scripts/xvfb.sh"
start_xvfb
"$root/scripts/wine-beds.sh" "$root/build/win64" start
ctest --test-dir "$root/build/win64" --output-on-failure -j6
echo "screenshots: build/win64/gallery.png, loader.png, loader-panel.png, station.png, station-dpi-120.png, station-dpi-144.png, station-dpi-192.png, station-16.png"
"$root/scripts/wine-beds.sh" "$root/build/win64" stop
stop_xvfb
part_done "Windows tests and screenshots (win64; after the rest of its build)"

# The fuzz run takes one core for its fixed time: it runs beside the rest of
# the ThreadSanitizer build and its tests, which leave the other one.
echo "== fuzzing the frame reader for ${fuzz_seconds}s, beside the native tests under ThreadSanitizer"
wait_for_build fuzz
corpus="$root/build/fuzz/corpus"
mkdir -p "$corpus"
fuzz_log="$root/build/fuzz/fuzz-run.log"
"$root/build/fuzz/tests/fuzz/read_frame_fuzz" -max_total_time="$fuzz_seconds" -seed=1 \
  -print_final_stats=1 "$corpus" "$root/tests/fuzz/seeds" >"$fuzz_log" 2>&1 &
fuzzer=$!
wait_for_build tsan
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir "$root/build/tsan" --output-on-failure -j2
fuzz_status=0
wait "$fuzzer" || fuzz_status=$?
fuzzer=''
echo "== the fuzz run (build/fuzz/fuzz-run.log)"
tail -n 12 "$fuzz_log"
if [ "$fuzz_status" -ne 0 ]; then
  echo "test: the fuzz run failed (status $fuzz_status)" >&2
  exit 1
fi
part_done "native tests under ThreadSanitizer, the fuzz run beside them (after the rest of both builds)"
unemulated=$(printf '%s\n' "${costs[@]}" | awk '{ s += $(NF - 1) } END { print s }')

echo "== under emulation: qpkload for arm64 and armhf (qemu-user, against the native simulator)"
wait_for_build arm64
wait_for_build armhf
part_done "building qpkload for arm64 and armhf (what is left of it)"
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
wait_for_build win32
builder=''
part_done "building win32 (what is left of it)"
"$root/scripts/win32-run.sh"
part_done "the 32-bit run"

echo "== under emulation: the field bed (qpkload in emulated machines, through real kernel serial drivers)"
"$root/scripts/field-run.sh"
part_done "the field bed (amd64, arm64 and the station box under qemu-system)"

echo "== the documentation's command blocks marked runnable, against the trees built above"
"$root/scripts/check-docs.py"
part_done "the documentation's commands (scripts/check-docs.py)"

cat "$root/build/win32/win32-summary.txt"
cat "$root/build/field/field-summary.txt"
echo "== what each part cost"
printf '%s\n' "${costs[@]}"
all=$(printf '%s\n' "${costs[@]}" | awk '{ s += $(NF - 1) } END { print s }')
echo "without emulation: $unemulated s; under emulation: $((all - unemulated)) s; in all: $all s"
echo "test: all passed"

#!/usr/bin/env bash
# win32-run.sh: the 32-bit build (build/win32) run through Wine's 32-bit
# loader, natively on an ordinary kernel, under qemu-user's emulation where
# the kernel runs no 32-bit code (registered for this run alone). Its prefix
# is 64-bit, made by wine64, so that the 64-bit helpers of build/win64 (the
# desktop holder, loader_probe) run in it at full speed.
#
# Runs the rows labelled emulated32 (tests/e2e/win32-smoke.sh) and writes a
# summary to build/win32/win32-summary.txt: how long the prefix and the rows
# took, and each row that was not run, with the reason. Where the 32-bit
# loader cannot start at all, every row is not run, and the summary says why.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$root/build/win32
summary=$tree/win32-summary.txt
rm -rf "$tree/win32-not-run" "$summary"

source "$root/scripts/win32-emulation.sh"
source "$root/scripts/xvfb.sh"
cleanup() {
  "$root/scripts/wine-prefix.sh" "$tree" stop 2>/dev/null || true
  stop_xvfb
  win32_emulation_stop
}
trap cleanup EXIT
trap 'exit 1' INT TERM

if ! win32_emulation_start >"$tree/win32-emulation.txt"; then
  echo "not run: the whole 32-bit run: $(cat "$tree/win32-emulation.txt")" | tee "$summary"
  exit 0
fi
if [ -n "$win32_registered" ]; then
  echo "32-bit programs start under $(command -v qemu-i386 || command -v qemu-i386-static), registered for this run"
else
  echo "32-bit programs start natively, or through a registration that was there before"
fi

export LOADER_HELPER_TREE=$root/build/win64
start_xvfb
started=$SECONDS
"$root/scripts/wine-prefix.sh" "$tree" start
prefix_seconds=$((SECONDS - started))
echo "the 32-bit tree's prefix is ready after $prefix_seconds s"
started=$SECONDS
ctest --test-dir "$tree" -L emulated32 --output-on-failure
rows_seconds=$((SECONDS - started))
{
  echo "32-bit run: prefix $prefix_seconds s, rows $rows_seconds s"
  for reason in "$tree"/win32-not-run/*; do
    [ -f "$reason" ] || continue
    echo "not run: win32.$(basename "$reason"): $(cat "$reason")"
  done
} | tee "$summary"

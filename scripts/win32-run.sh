#!/usr/bin/env bash
# win32-run.sh: the 32-bit build (build/win32) run through Wine's 32-bit
# loader, natively on an ordinary kernel, under qemu-user's emulation where
# the kernel runs no 32-bit code (registered for this run alone). Its prefix
# is 64-bit, made by wine64, so that the 64-bit helpers of build/win64 (the
# desktop holder, loader_probe) run in it at full speed.
#
# Runs the rows labelled emulated32 (tests/e2e/win32-smoke.sh); then, where
# their threads row finds that each 32-bit thread keeps its own thread block,
# the tree's table (label table32: the end-to-end scenarios and the serial
# tests of the 64-bit tree, with and without the modem-line shim) on the
# tree's test beds. Writes a summary to build/win32/win32-summary.txt: what
# each step took, and what was not run, with the reason. Where the 32-bit
# loader cannot start at all, nothing is run, and the summary says why.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$root/build/win32
summary=$tree/win32-summary.txt
shim_i386=$root/build/native/tests/winebed/lib/i386-linux-gnu/libwine_modem_lines.so
rm -f "$summary"

source "$root/scripts/win32-emulation.sh"
source "$root/scripts/xvfb.sh"
cleanup() {
  "$root/scripts/wine-beds.sh" "$tree" stop 2>/dev/null || true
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
# From the rows' own folder: ctest then asks no test program of the tree for
# its list of tests, which it would start through the 32-bit loader, under
# emulation too.
ctest --test-dir "$tree/tests/win32" --output-on-failure
rows_seconds=$((SECONDS - started))

table=(ctest --test-dir "$tree" -L table32 --output-on-failure -j6)
not_run=()
case $(cat "$tree/win32-threads.txt" 2>/dev/null || echo unknown) in
  own)
    if [ ! -f "$shim_i386" ]; then
      not_run+=("the table's modem_lines.* rows: the modem-line shim for Wine's 32-bit loader ($shim_i386) is not built: it needs i686-linux-gnu-g++ (g++-i686-linux-gnu)")
      table+=(-E '^modem_lines\.')
    fi
    started=$SECONDS
    "$root/scripts/wine-beds.sh" "$tree" start
    beds_seconds=$((SECONDS - started))
    started=$SECONDS
    "${table[@]}"
    table_seconds="beds $beds_seconds s, table $((SECONDS - started)) s"
    ;;
  shared)
    not_run+=("the table (label table32: the end-to-end scenarios and the serial tests): here the threads of a 32-bit process share one thread block once a second thread starts, as under qemu-user, which keeps one descriptor table for all of a process's threads (win32.threads shows it with a program of a few lines); a transfer needs three threads")
    table_seconds="table not run"
    ;;
  *)
    not_run+=("the table (label table32): win32.threads has not found whether threads keep their own thread blocks")
    table_seconds="table not run"
    ;;
esac
{
  echo "32-bit run: prefix $prefix_seconds s, rows $rows_seconds s, $table_seconds"
  for line in "${not_run[@]}"; do
    echo "not run: $line"
  done
} | tee "$summary"

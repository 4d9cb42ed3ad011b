#!/usr/bin/env bash
# field-run.sh: the field bed's rows (ctest label field in build/native):
# qpkload in emulated machines on Debian's own kernels, through their real
# serial drivers (tests/field). Makes each guest first (once; cached under
# build/field), then runs the rows. Writes what it ran, what it cost and
# what it did not run, with the reason, to build/field/field-summary.txt.
# Where this machine cannot boot a guest, nothing is run and the summary
# says why; a row that fails fails the command.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
summary=$root/build/field/field-summary.txt
mkdir -p "$root/build/field"
rm -f "$summary"

not_run() { # REASON
  echo "not run: the field bed (amd64): $*" | tee "$summary"
  exit 0
}
qemu-system-x86_64 --version >/dev/null 2>&1 || not_run "no qemu-system-x86_64 that starts here (Debian's qemu-system-x86)"
started=$SECONDS
status=0
"$root/tests/field/make-guest.sh" amd64 >/dev/null 2>"$root/build/field/make-guest.err" || status=$?
((status != 3)) || not_run "$(cat "$root/build/field/make-guest.err")"
if ((status)); then
  cat "$root/build/field/make-guest.err" >&2
  exit 1
fi
guest_seconds=$((SECONDS - started))
# The station box's system, from the Debian archive (made once, then cached
# in build/field/box); where it cannot be made, its rows say why.
started=$SECONDS
status=0
"$root/tests/field/box/make-box.sh" >/dev/null 2>"$root/build/field/make-box.err" || status=$?
case $status in
  0) box_note="the station box ready after $((SECONDS - started)) s (made once, then cached in build/field/box)" ;;
  3) box_note="not run: the station box: $(cat "$root/build/field/make-box.err")" ;;
  *)
    cat "$root/build/field/make-box.err" >&2
    exit 1
    ;;
esac
started=$SECONDS
ctest --test-dir "$root/build/native" -L field --output-on-failure -j2
rows_seconds=$((SECONDS - started))
{
  echo "the field bed (amd64): the guest ready after $guest_seconds s (made once, then cached in build/field/amd64), its rows took $rows_seconds s"
  echo "$box_note"
  echo "not run yet: arm64 and its PL011, a device_add between units, a plug after the start, the faults through a real driver"
} | tee "$summary"

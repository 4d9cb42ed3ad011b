#!/usr/bin/env bash
# win32-smoke.sh BUILD_TREE ROW
#
# The 32-bit build (BUILD_TREE: build/win32) in its own prefix, started
# through Wine's 32-bit loader: natively on an ordinary kernel, under
# qemu-user's emulation where the kernel runs no 32-bit code
# (scripts/win32-run.sh sets that up, with the 64-bit helpers of
# LOADER_HELPER_TREE driving the window).
#
#   threads       thread_segment_probe: whether each thread of a 32-bit
#                 process keeps its own thread block here. Its finding
#                 (BUILD_TREE/win32-threads.txt: own or shared) decides
#                 whether the tree's table runs.
#   crash         a 32-bit program that faults ends with the exception's
#                 status, not in Wine's debugger
#   window        loader.exe's window and its port settings panel, each
#                 photographed; COM 2 chosen in the panel lands in the
#                 settings file; Stop and Exit ends the program with 0
#
# A transfer needs more than one thread: the tree's table (its end-to-end
# scenarios and serial tests, label table32) runs after these rows where
# threads keep their own blocks, as the threads row finds (scripts/win32-run.sh).
source "$(dirname "$0")/../../scripts/preamble.sh"
source "$root/tests/e2e/lib.sh"
list_scenarios_when_asked "$@"
expect_args 2 2 "win32-smoke.sh BUILD_TREE ROW" "$@"
use_tree "$1" wine
row=$2
threads_finding=$tree/win32-threads.txt

case $row in
  threads)
    rm -f "$threads_finding"
    run_for 120 "$root/scripts/wine-run.sh" "$tree/tests/win32/thread_segment_probe.exe" \
      >"$tree/win32-threads.out" 2>&1
    cat "$tree/win32-threads.out"
    # What it printed decides: a process whose threads share their block may
    # fault on its way out, whatever it found.
    if read -r _ own _ _ _ read_id _ < <(grep -m1 ' reads the id ' "$tree/win32-threads.out"); then
      if [ "$own" = "$read_id" ]; then
        echo own >"$threads_finding"
      else
        echo shared >"$threads_finding"
        echo "each 32-bit thread does not keep its own thread block here: thread $own read $read_id"
      fi
    else
      fail "thread_segment_probe said nothing (status $status)"
    fi
    ;;
  crash)
    # 5: the access violation (0xC0000005). 29 (0xC000001D): the same fault
    # as Wine names it under qemu-user, whose signal carries no trap number.
    run_for 120 "$root/scripts/wine-run.sh" "$tree/tests/win32/crash_probe.exe"
    echo "crash_probe ended with status $status"
    case $status in
      5 | 29) ;;
      124) fail "crash_probe still ran after 120 s: a debugger holds it" ;;
      *) fail "crash_probe ended with status $status, not an exception's" ;;
    esac
    ;;
  window)
    exec bash "$root/scripts/loader-screenshots.sh" "$tree" 240000
    ;;
  *)
    echo "win32-smoke: unknown row $row" >&2
    exit 2
    ;;
esac
[ "$failures" -eq 0 ] || {
  echo "win32 $row: $failures check(s) failed"
  exit 1
}

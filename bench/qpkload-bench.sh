#!/usr/bin/env bash
# qpkload-bench.sh [NATIVE_TREE]
#
# qpkload against receiver_sim paced at 115200 baud: a 1 MiB image in 255-byte
# blocks, random order. Prints, and asserts nothing: the transfer time against
# the line-rate minimum (as bench/loader-bench.sh counts it), and qpkload's CPU
# in percent of a core beside the transfer core's own, paced_native with the
# same image size, measured in the same run and the same way. The goal is
# qpkload within 0.5 percentage points of the core; a transfer that does not
# complete is reported, and the exit status is then 1. Then, idle: qpkload
# waiting for a receiver that is switched off, its context switches a second
# (wake-ups) and CPU beside a bare program blocked in a read.
#
# The two transfers run side by side, each on its own pty with its own
# simulator: on a shared machine the figures of runs a few minutes apart
# differ by up to two times, while both meet the same machine this way. At
# about 1% of a core each, they hardly meet each other.
#
# CPU is utime + stime of the process itself, all its threads (the fields
# scripts/process-cpu.sh reads), from /proc/PID/stat while it is a zombie:
# ended but not yet reaped (waitid with WNOWAIT, in python3), so its last
# moments are in and its children are not.
# getrusage of the waited child would count the simulator that paced_native
# starts and reaps, and samples taken while it runs would miss the end.
#
# NATIVE_TREE defaults to build/native. The files stay in
# NATIVE_TREE/qpkload-bench-work/.
source "$(dirname "$0")/../scripts/preamble.sh"
expect_args 0 1 "qpkload-bench.sh [NATIVE_TREE]" "$@"
use_tree "${1:-$root/build/native}"
source "$root/bench/bench-run.sh"
source "$root/scripts/process-cpu.sh"

readonly IMAGE_SIZE=1M IMAGE_BYTES=$((1 << 20)) BLOCK=255 BAUD=115200
readonly NATIVE_KIB=1024 TIMEOUT_S=300

qpkload_exe=$tree/qpkload/qpkload
sim_exe=$tree/sim/receiver_sim
paced_native_exe=$tree/bench/paced_native
for exe in "$qpkload_exe" "$sim_exe" "$paced_native_exe"; do
  if [ ! -x "$exe" ]; then
    echo "qpkload-bench: $exe is missing (build the native tree)" >&2
    exit 1
  fi
done

work=$tree/qpkload-bench-work
rm -rf "$work"
mkdir -p "$work"
image=$work/firmware.qpk
link=$work/line

# Runs PROGRAM as its child and writes to REPORT its exit status, the wall
# time from spawn to exit, its own CPU ticks read while it is a zombie, and
# whether its stdout is a terminal. A stop for the runner is passed on.
readonly RUNNER='
import os, signal, sys, time
report, argv = sys.argv[1], sys.argv[2:]
pid = None
def pass_on(signum, frame):
    if pid is None:
        sys.exit(1)
    os.kill(pid, signum)
for signum in (signal.SIGINT, signal.SIGTERM):
    signal.signal(signum, pass_on)
start = time.monotonic()
pid = os.posix_spawn(argv[0], argv, os.environ)
os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
wall = time.monotonic() - start
with open("/proc/%d/stat" % pid) as stat:
    fields = stat.read().rsplit(")", 1)[1].split()
ticks = int(fields[11]) + int(fields[12])
status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
with open(report, "w") as out:
    out.write("status=%d wall_s=%.6f cpu_ticks=%d hz=%d stdout_tty=%d\n"
              % (status, wall, ticks, os.sysconf("SC_CLK_TCK"), os.isatty(1)))
'

# Children of ours that may still run: the transfers' subshells, and in
# each the runner (timeout and python) and the simulator.
native_job='' qpkload_job='' runner_pid='' sim_pid=''
# shellcheck disable=SC2317 # (run by the trap)
idle_pid=''
cleanup() {
  end_child "$idle_pid"
  end_child "$native_job"
  end_child "$qpkload_job"
  end_child "$runner_pid"
  end_child "$sim_pid"
  rm -f "$link"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Runs a program under the runner, TIMEOUT_S at most, stdin on /dev/null and
# stdout, stderr in NAME.out, NAME.err; its report lands in $report (empty if
# the runner gave none).
measure() { # NAME PROGRAM ARGUMENT...
  local name=$1
  shift
  rm -f "$work/$name.report"
  timeout -k 2 "$TIMEOUT_S" python3 -c "$RUNNER" "$work/$name.report" "$@" \
    </dev/null >"$work/$name.out" 2>"$work/$name.err" &
  runner_pid=$!
  wait "$runner_pid" || true
  runner_pid=''
  report=$(cat "$work/$name.report" 2>/dev/null || true)
}

# CPU in percent of a core from a runner's report.
cpu_percent() { # REPORT
  awk -v ticks="$(field cpu_ticks "$1")" -v hz="$(field hz "$1")" -v wall="$(field wall_s "$1")" \
    'BEGIN { printf "%.3f", 100 * ticks / hz / wall }'
}
print_cpu() { # LABEL REPORT
  awk -v label="$1" -v ticks="$(field cpu_ticks "$2")" -v hz="$(field hz "$2")" \
    -v wall="$(field wall_s "$2")" -v percent="$(cpu_percent "$2")" 'BEGIN {
      printf "  %s: %.2f%% of a core (%.2f s CPU over %.3f s)\n", label, percent, ticks / hz, wall
    }'
}

# ------------------------------------------------------------ native core
# Each transfer prints its time line; it fails when it did not complete.
paced_native() {
  measure paced_native "$paced_native_exe" "$NATIVE_KIB"
  local summary status
  summary=$(grep 'receiver_sim: result=' "$work/paced_native.out" || true)
  status=$(field status "$report")
  if [ "$(field result "$summary")" = ok ] && [ "$status" = 0 ]; then
    print_paced "native core, $NATIVE_KIB KiB" $((NATIVE_KIB * 1024)) "$summary"
  else
    echo "  native core: the transfer did not complete (paced_native status ${status:-none}):" \
      "${summary:-no summary}; $(tail -n 3 "$work/paced_native.err" | tr '\n' ' ')"
    return 1
  fi
}

# ------------------------------------------------------------ qpkload
paced_qpkload() {
  start_sim "$link" --order random --baud "$BAUD" --max-ms $((TIMEOUT_S * 1000))
  measure qpkload "$qpkload_exe" --device "$link" --speed "$BAUD" --quiet "$image"
  local summary status i
  status=$(field status "$report")
  # After a load the simulator ends as the line closes; after a failed one
  # it may wait for the loader forever.
  if [ "$status" = 0 ]; then
    for ((i = 0; i < 200; i++)); do
      kill -0 "$sim_pid" 2>/dev/null || break
      sleep 0.05
    done
  fi
  end_child "$sim_pid"
  sim_pid=''
  summary=$(grep 'receiver_sim: result=' "$work/sim.out" || true)
  if [ "$(field result "$summary")" = ok ] && [ "$status" = 0 ]; then
    print_paced "qpkload, $IMAGE_SIZE" "$IMAGE_BYTES" "$summary"
  else
    echo "  qpkload: the transfer did not complete (qpkload status ${status:-none}):" \
      "${summary:-no summary}; $(tail -n 3 "$work/qpkload.err" | tr '\n' ' ')" \
      "$(tail -n 3 "$work/sim.err" | tr '\n' ' ')"
    return 1
  fi
}

# Runs a transfer in a subshell of its own, which ends its children on any
# way out; its lines land in NAME.txt.
side_by_side() { # NAME FUNCTION
  (
    native_job='' qpkload_job='' # the other transfer is not this one's to end
    trap cleanup EXIT
    trap 'exit 1' INT TERM
    "$2"
  ) >"$work/$1.txt" &
}

# ------------------------------------------------------------ the runs
echo "qpkload paced at $BAUD baud, 10 bits a byte, $IMAGE_SIZE image, $BLOCK-byte blocks," \
  "random order; $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); tree $tree"
echo "time: the minimum counts every frame with its sync bytes, START, ACK and COMPLETE" \
  "included ($(wire_bytes "$IMAGE_BYTES") bytes for $IMAGE_SIZE); the time runs from START" \
  "to the line's close"
side_by_side native paced_native
native_job=$!
side_by_side qpkload paced_qpkload
qpkload_job=$!
incomplete=0
native_report='' qpkload_report=''
if wait "$native_job"; then
  native_report=$(cat "$work/paced_native.report")
else
  incomplete=1
fi
if wait "$qpkload_job"; then
  qpkload_report=$(cat "$work/qpkload.report")
else
  incomplete=1
fi
native_job='' qpkload_job=''
cat "$work/native.txt" "$work/qpkload.txt"

echo "CPU: utime + stime of the process itself (all its threads, not its children), from" \
  "spawn to exit, read at the exit; goal: qpkload within 0.5 percentage points of the core"
if [ -n "$native_report" ]; then
  print_cpu "native core, paced_native $NATIVE_KIB KiB (its simulator not counted)" "$native_report"
fi
if [ -n "$qpkload_report" ]; then
  if [ "$(field stdout_tty "$qpkload_report")" = 1 ]; then
    stdout_kind="a terminal"
  else
    stdout_kind="a log file, not a terminal: $(wc -c <"$work/qpkload.out") bytes written"
  fi
  print_cpu "qpkload --quiet (stdout $stdout_kind)" "$qpkload_report"
fi
if [ -z "$native_report" ] && [ -z "$qpkload_report" ]; then
  echo "  no figures: no transfer completed"
fi
if [ -n "$native_report" ] && [ -n "$qpkload_report" ]; then
  awk -v q="$(cpu_percent "$qpkload_report")" -v n="$(cpu_percent "$native_report")" 'BEGIN {
    printf "  qpkload - native core: %+.2f percentage points (goal: within 0.5)\n", q - n
  }'
fi
# ------------------------------------------------------------ idle
# qpkload waiting for a receiver that is switched off, beside its floor: a
# bare program blocked in a read (cat on a FIFO that nobody writes to).
readonly IDLE_SETTLE_S=2 IDLE_SAMPLE_S=10
idle_figures() { # LABEL PID
  sleep "$IDLE_SETTLE_S"
  local t0 c0 w0 t1 c1 w1
  t0=$(date +%s%N) c0=$(cpu_ticks "$2") w0=$(switches "$2")
  sleep "$IDLE_SAMPLE_S"
  t1=$(date +%s%N) c1=$(cpu_ticks "$2") w1=$(switches "$2")
  awk -v label="$1" -v ns=$((t1 - t0)) -v hz="$(getconf CLK_TCK)" -v c=$((c1 - c0)) \
    -v w=$((w1 - w0)) 'BEGIN {
      wall = ns / 1e9
      printf "  %s: %.2f context switches/s, %.2f%% of a core, over %.1f s\n",
        label, w / wall, 100 * c / hz / wall, wall
    }'
}
echo "idle: waiting for a receiver that is switched off, $IDLE_SAMPLE_S s after $IDLE_SETTLE_S s"
start_sim "$link" --start-delay-ms 600000 --hold-ms 0
"$qpkload_exe" --device "$link" --quiet "$image" </dev/null >/dev/null 2>"$work/idle.err" &
idle_pid=$!
idle_figures "qpkload --quiet" "$idle_pid"
end_child "$idle_pid"
end_child "$sim_pid"
sim_pid=''
mkfifo "$work/idle.fifo"
exec 3<>"$work/idle.fifo" # a writer that never writes: the read pends
cat <"$work/idle.fifo" >/dev/null &
idle_pid=$!
idle_figures "floor: cat blocked in a read" "$idle_pid"
end_child "$idle_pid"
exec 3>&-

exit "$incomplete"

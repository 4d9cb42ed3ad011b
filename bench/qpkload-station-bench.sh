#!/usr/bin/env bash
# qpkload-station-bench.sh [NATIVE_TREE] [LINES]
#
# One qpkload loading LINES (default 16) receivers at once, each a receiver_sim paced at
# 115200 baud with a 1 MiB image in 255-byte blocks, random order, beside its
# floor: one qpkload loading one receiver the same way. Prints, and asserts
# nothing: each transfer's time against the line-rate minimum (counted as
# bench/qpkload-bench.sh counts it; past 16 lines only the slowest and the
# fastest are printed) and the slowest of the LINES in percentage points from
# the single one (the goal: within 1); qpkload's CPU per answered block, its
# peak resident memory and its most threads in either run, and the soft limit
# of open descriptors it was started with; and from those the devices one
# core could serve. A transfer that does not complete is reported, and the
# exit status is then 1. Last, the idle figure (bench/station-idle.py): what
# LINES lines cost while they all wait for their receivers (the main loop's
# wake-ups, the bytes to a terminal, the CPU).
#
# The single transfer and the LINES run side by side, LINES + 1 simulators and two
# qpkloads at once. On a shared machine, runs a few minutes apart differ by up
# to two times, so a floor measured earlier or later would mostly measure the
# neighbours; side by side, the floor meets the same machine, the 16 simulators'
# own load included, and the difference left is qpkload's. The single qpkload
# costs about 1% of a core, too little to slow the others. One after the other
# would also double the run, to well over three minutes.
#
# CPU is utime + stime of the qpkload process itself, all its threads, read
# from /proc/PID/stat while it is a zombie (as in qpkload-bench.sh), so its
# last moments are in. A zombie has no memory left to show, so VmHWM and the
# threads are read from /proc/PID/status while it runs, every quarter second;
# the memory's peak only grows, and its last reading is taken at most that
# long before the end; of the threads the most seen is kept.
#
# Every simulator writes its own image from the same seed and size (17 writers
# of one file would race), and each is compared with the file qpkload serves
# before the loads begin.
#
# NATIVE_TREE defaults to build/native. The files stay in
# NATIVE_TREE/qpkload-station-bench-work/.
source "$(dirname "$0")/../scripts/preamble.sh"
expect_args 0 2 "qpkload-station-bench.sh [NATIVE_TREE] [LINES]" "$@"
use_tree "${1:-$root/build/native}"
source "$root/bench/bench-run.sh"

readonly IMAGE_SIZE=1M IMAGE_BYTES=$((1 << 20)) BLOCK=255 BAUD=115200 SEED=1
readonly DEVICES=${2:-16} TIMEOUT_S=200 HWM_SAMPLE_S=0.25
case $DEVICES in
  '' | *[!0-9]* | 0*)
    echo "qpkload-station-bench: LINES must be a number from 1 up, not '$DEVICES'" >&2
    exit 2
    ;;
esac

qpkload_exe=$tree/qpkload/qpkload
sim_exe=$tree/sim/receiver_sim
for exe in "$qpkload_exe" "$sim_exe"; do
  if [ ! -x "$exe" ]; then
    echo "qpkload-station-bench: $exe is missing (build the native tree)" >&2
    exit 1
  fi
done

work=$tree/qpkload-station-bench-work
rm -rf "$work"
mkdir -p "$work"
image=$work/firmware.qpk

# Runs PROGRAM as its child and writes to REPORT its exit status, the wall
# time from spawn to exit, its own CPU ticks read while it is a zombie and its
# VmHWM as last read while it ran. A stop for the runner is passed on.
readonly RUNNER='
import os, select, signal, sys, time
report, period, argv = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
pid = None
def pass_on(signum, frame):
    if pid is None:
        sys.exit(1)
    os.kill(pid, signum)
for signum in (signal.SIGINT, signal.SIGTERM):
    signal.signal(signum, pass_on)
def hwm_kib_and_threads():
    found = {}
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                key, _, value = line.partition(":")
                if key in ("VmHWM", "Threads"):
                    found[key] = int(value.split()[0])
    except (OSError, ValueError):
        pass
    return found.get("VmHWM"), found.get("Threads", 0)
start = time.monotonic()
pid = os.posix_spawn(argv[0], argv, os.environ)
ended = select.poll()
ended.register(os.pidfd_open(pid), select.POLLIN)
hwm, hwm_at, threads = 0, start, 0
while True:
    sample, running = hwm_kib_and_threads()
    if sample is not None:
        hwm, hwm_at = sample, time.monotonic()
    threads = max(threads, running)
    if ended.poll(period * 1000):
        break
os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
end = time.monotonic()
with open("/proc/%d/stat" % pid) as stat:
    fields = stat.read().rsplit(")", 1)[1].split()
ticks = int(fields[11]) + int(fields[12])
status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
with open(report, "w") as out:
    out.write("status=%d wall_s=%.6f cpu_ticks=%d hz=%d hwm_kib=%d hwm_age_s=%.3f threads=%d\n"
              % (status, end - start, ticks, os.sysconf("SC_CLK_TCK"), hwm, end - hwm_at,
                 threads))
'

# Every device's last "finished" event as NAME OUTCOME STATUS SECONDS, and the
# summary's status as "summary STATUS"; a device without one is left out.
readonly EVENTS='
import json, os, sys
finished, summary = {}, None
for line in open(sys.argv[1]):
    try:
        event = json.loads(line)
    except ValueError:
        continue
    if event.get("event") == "finished":
        finished[os.path.basename(event["device"])] = event
    elif event.get("event") == "summary":
        summary = event
for name, event in sorted(finished.items()):
    print(name, event.get("outcome"), event.get("status"), event.get("seconds"))
if summary is not None:
    print("summary", summary.get("status"))
'

sim_pids=() qpkload_jobs=()
# shellcheck disable=SC2317 # (run by the trap)
cleanup() {
  local pid
  for pid in "${qpkload_jobs[@]}" "${sim_pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${qpkload_jobs[@]}" "${sim_pids[@]}"; do
    end_child "$pid"
  done
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Starts a simulator on a pty linked at $work/NAME, with its own image, its
# summary in NAME.out.
start_station_sim() { # NAME
  local name=$1 i
  "$sim_exe" --link "$work/$name" --image "$work/$name.img" --create-image "$IMAGE_SIZE" \
    --seed "$SEED" --block "$BLOCK" --order random --baud "$BAUD" --max-ms $((TIMEOUT_S * 1000)) \
    </dev/null >"$work/$name.out" 2>"$work/$name.err" &
  sim_pids+=($!)
  for ((i = 0; i < 100; i++)); do
    if grep -q '^SLAVE ' "$work/$name.out" && [ -L "$work/$name" ]; then
      return 0
    fi
    kill -0 "$!" 2>/dev/null || break
    sleep 0.05
  done
  echo "qpkload-station-bench: receiver_sim $name did not start: $(cat "$work/$name.err")" >&2
  exit 1
}

# Starts qpkload for these devices under the runner; its JSON lands in
# NAME.out, its report in NAME.report.
start_qpkload() { # NAME DEVICES
  timeout -k 2 "$TIMEOUT_S" python3 -c "$RUNNER" "$work/$1.report" "$HWM_SAMPLE_S" \
    "$qpkload_exe" --device "$2" --speed "$BAUD" --json "$image" \
    </dev/null >"$work/$1.out" 2>"$work/$1.err" &
  qpkload_jobs+=($!)
}

# The simulator's verdict on a device, beside qpkload's; prints its time line,
# or why it did not complete (and then fails). excess_percent and blocks are
# left for the caller.
device_line() { # NAME EVENTS_FILE
  local name=$1 summary loaded
  summary=$(grep 'receiver_sim: result=' "$work/$name.out" || true)
  loaded=$(awk -v name="$name" '$1 == name { print $2, $3, $4 }' "$2")
  blocks=$(field blocks "$summary")
  blocks=${blocks:-0}
  excess_percent=''
  if [ "$(field result "$summary")" = ok ] && [ "${loaded%% *}" = completed ]; then
    excess_percent=$(awk -v t="$(field time "$summary")" -v bytes="$(wire_bytes "$IMAGE_BYTES")" \
      -v baud="$BAUD" 'BEGIN { m = bytes * 10 / baud; printf "%.4f", 100 * (t - m) / m }')
    print_paced "$name" "$IMAGE_BYTES" "$summary" | tr -d '\n'
    echo "; qpkload's own: $(cut -d' ' -f3 <<<"$loaded") s"
  else
    echo "  $name: the transfer did not complete: ${summary:-no summary from the simulator};" \
      "qpkload: ${loaded:-no finished event}; $(tail -n 2 "$work/$name.err" | tr '\n' ' ')"
    return 1
  fi
}

# qpkload's CPU per answered block and peak memory from a runner's report.
print_qpkload() { # LABEL RUN REPORT BLOCKS
  local label=$1 run=$2
  shift 2
  if [ -z "$1" ]; then
    echo "  $label: no figures (qpkload left no report: $(tail -n 2 "$work/$run.err" | tr '\n' ' '))"
    return
  fi
  awk -v label="$label" -v ticks="$(field cpu_ticks "$1")" -v hz="$(field hz "$1")" \
    -v wall="$(field wall_s "$1")" -v blocks="$2" -v hwm="$(field hwm_kib "$1")" \
    -v age="$(field hwm_age_s "$1")" -v status="$(field status "$1")" \
    -v threads="$(field threads "$1")" 'BEGIN {
      cpu = ticks / hz
      printf "  %s: %s us CPU a block (%.2f s CPU over %d blocks, %.2f%% of a core over %.3f s);" \
        " VmHWM %d KiB (read %.2f s before the exit); %d threads at most; exit status %d\n",
        label, blocks ? sprintf("%.1f", 1e6 * cpu / blocks) : "no", cpu, blocks,
        100 * cpu / wall, wall, hwm, age, threads, status
    }'
}

# ------------------------------------------------------------ the runs
names=()
for ((d = 1; d <= DEVICES; d++)); do
  names+=("$(printf 'station-%0*d' "${#DEVICES}" "$d")")
done
for name in "${names[@]}" single; do
  start_station_sim "$name"
done
cp "$work/single.img" "$image"
for name in "${names[@]}" single; do
  if ! cmp -s "$image" "$work/$name.img"; then
    echo "qpkload-station-bench: the image of $name differs from the one served" >&2
    exit 1
  fi
done
devices=$(printf "$work/%s," "${names[@]}")

echo "qpkload paced at $BAUD baud, 10 bits a byte, $IMAGE_SIZE image, $BLOCK-byte blocks," \
  "random order: $DEVICES receivers from one qpkload beside one receiver from another;" \
  "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); soft limit of open" \
  "descriptors $(ulimit -Sn) (hard $(ulimit -Hn)); tree $tree"
echo "time: the minimum counts every frame with its sync bytes, START, ACK and COMPLETE" \
  "included ($(wire_bytes "$IMAGE_BYTES") bytes for $IMAGE_SIZE); the time runs from START" \
  "to the line's close, as the simulator saw it; qpkload's own from START to its end beside it"
start_qpkload station "${devices%,}"
start_qpkload single "$work/single"
for job in "${qpkload_jobs[@]}"; do
  wait "$job" || true
done
qpkload_jobs=()
# After a load the simulators end as their lines close; after a failed one
# they may wait for the loader until --max-ms.
for ((i = 0; i < 200; i++)); do
  running=0
  for pid in "${sim_pids[@]}"; do
    kill -0 "$pid" 2>/dev/null && running=1
  done
  [ "$running" = 0 ] && break
  sleep 0.05
done
for pid in "${sim_pids[@]}"; do
  end_child "$pid"
done
sim_pids=()

incomplete=0
station_report=$(cat "$work/station.report" 2>/dev/null || true)
single_report=$(cat "$work/single.report" 2>/dev/null || true)
python3 -c "$EVENTS" "$work/station.out" >"$work/station.events"
python3 -c "$EVENTS" "$work/single.out" >"$work/single.events"

station_blocks=0 slowest='' slowest_name='' fastest='' fastest_name=''
for name in "${names[@]}"; do
  if device_line "$name" "$work/station.events" >"$work/$name.line"; then
    if [ -z "$slowest" ] || awk -v a="$excess_percent" -v b="$slowest" 'BEGIN { exit !(a > b) }'; then
      slowest=$excess_percent slowest_name=$name
    fi
    if [ -z "$fastest" ] || awk -v a="$excess_percent" -v b="$fastest" 'BEGIN { exit !(a < b) }'; then
      fastest=$excess_percent fastest_name=$name
    fi
    [ "$DEVICES" -gt 16 ] || cat "$work/$name.line"
  else
    incomplete=1
    cat "$work/$name.line"
  fi
  station_blocks=$((station_blocks + blocks))
done
if [ "$DEVICES" -gt 16 ] && [ -n "$slowest" ]; then
  echo "  (of the $DEVICES, the fastest and the slowest)"
  cat "$work/$fastest_name.line" "$work/$slowest_name.line"
fi
single_excess=''
if device_line single "$work/single.events"; then
  single_excess=$excess_percent
else
  incomplete=1
fi
single_blocks=$blocks
if [ -n "$slowest" ] && [ -n "$single_excess" ]; then
  awk -v n="$DEVICES" -v name="$slowest_name" -v s="$slowest" -v f="$single_excess" 'BEGIN {
    printf "  slowest of the %d: %s, %.2f%% over the minimum: %+.2f percentage points from" \
      " the single transfer (goal: within 1)\n", n, name, s, s - f
  }'
fi
for run in station single; do
  status=$(awk '$1 == "summary" { print $2 }' "$work/$run.events")
  if [ "$status" != 0 ]; then
    echo "  qpkload ($run): summary status ${status:-missing}"
    incomplete=1
  fi
done

echo "qpkload: utime + stime of the process itself (all its threads), from spawn to exit," \
  "per block the simulators answered; peak resident memory"
print_qpkload "$DEVICES receivers" station "$station_report" "$station_blocks"
print_qpkload "1 receiver (floor)" single "$single_report" "$single_blocks"

if [ -n "$station_report" ] && [ "$station_blocks" -gt 0 ]; then
  awk -v ticks="$(field cpu_ticks "$station_report")" -v hz="$(field hz "$station_report")" \
    -v blocks="$station_blocks" -v n="$DEVICES" -v bytes="$(wire_bytes "$IMAGE_BYTES")" -v baud="$BAUD" \
    -v per_image=$(((IMAGE_BYTES + BLOCK - 1) / BLOCK)) 'BEGIN {
      per_block = ticks / hz / blocks
      rate = per_image / (bytes * 10 / baud)
      share = rate * per_block
      printf "  one core could serve about %d devices at %d baud: each asks at most %.1f blocks/s" \
        " at line rate, x %.1f us CPU a block (the %d-receiver run) = %.3f%% of a core a" \
        " device; 100%% / that\n", (share > 0 ? 1 / share : 0), baud, rate, 1e6 * per_block,
        n, 100 * share
    }'
fi

python3 "$root/bench/station-idle.py" "$qpkload_exe" "$DEVICES" 10

exit "$incomplete"

#!/usr/bin/env bash
# qpkload-adapter-bench.sh [NATIVE_TREE]
#
# qpkload through a USB serial adapter: receiver_sim paced at 115200 baud, a
# 1 MiB image in 255-byte blocks, random order, played behind a modelled FTDI
# adapter with its 16 ms latency timer (receiver_sim --adapter ftdi), once
# with qpkload asking for low latency and the adapter honouring it (the
# serial-flags shim preloaded into qpkload, the simulator following its
# record: the timer becomes 1 ms), once without (no shim: TIOCSSERIAL fails
# on a pty, as on a driver that has no such flag, and the timer stays at
# 16 ms). Beside them the floor: the same load with no adapter at all.
# Prints, and asserts nothing: each transfer's time against the line-rate
# minimum (as bench/qpkload-bench.sh counts it) and in percent over the
# floor's; the goal is the honoured adapter within 6% of the floor. A
# transfer that does not complete is reported, and the exit status is then 1.
#
# The three run side by side, each with its own pty, simulator and image
# (one seed: the same bytes): on a shared machine runs minutes apart differ
# by more than the figures do, while side by side all three meet the same
# machine. Each qpkload costs about 1% of a core.
#
# The time is the simulator's, from START to the line's close: the receiver's
# view, the adapter's holding of its requests included.
#
# NATIVE_TREE defaults to build/native. The files stay in
# NATIVE_TREE/qpkload-adapter-bench-work/.
source "$(dirname "$0")/../scripts/preamble.sh"
expect_args 0 1 "qpkload-adapter-bench.sh [NATIVE_TREE]" "$@"
use_tree "${1:-$root/build/native}"
source "$root/bench/bench-run.sh"

readonly IMAGE_SIZE=1M IMAGE_BYTES=$((1 << 20)) BLOCK=255 BAUD=115200 TIMER_MS=16
readonly TIMEOUT_S=400 GOAL_PERCENT=6

qpkload_exe=$tree/qpkload/qpkload
sim_exe=$tree/sim/receiver_sim
shim=$tree/tests/common/libpty_serial_flags.so
require_programs qpkload-adapter-bench "$qpkload_exe" "$sim_exe"
if [ ! -f "$shim" ]; then
  echo "qpkload-adapter-bench: $shim is missing (scripts/build.sh native)" >&2
  exit 1
fi

base=$tree/qpkload-adapter-bench-work
rm -rf "$base"
mkdir -p "$base"

jobs=()
cleanup() {
  local pid
  for pid in "${jobs[@]}"; do
    end_child "$pid"
  done
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# One transfer in a subshell of its own, in base/NAME: its summary line lands
# in NAME/summary, empty when it did not complete. The flags say how:
# plain (no adapter), honoured (adapter, shim), refused (adapter, no shim).
transfer() { # NAME HOW
  local name=$1 how=$2
  (
    work=$base/$name image=$base/$name/firmware.qpk sim_pid=''
    trap 'end_child "$sim_pid"' EXIT
    trap 'exit 1' INT TERM
    mkdir -p "$work/flags"
    local sim_options=(--order random --baud "$BAUD" --max-ms $((TIMEOUT_S * 1000)))
    local environment=()
    case $how in
      honoured)
        sim_options+=(--adapter ftdi --latency-timer-ms "$TIMER_MS" --serial-flags "$work/flags")
        environment=(LD_PRELOAD="$shim" PTY_SERIAL_FLAGS_DIR="$work/flags")
        ;;
      refused) sim_options+=(--adapter ftdi --latency-timer-ms "$TIMER_MS") ;;
    esac
    start_sim "$work/line" "${sim_options[@]}"
    local status=0
    env "${environment[@]}" timeout -k 2 "$TIMEOUT_S" "$qpkload_exe" --device "$work/line" \
      --speed "$BAUD" --quiet "$image" </dev/null >"$work/qpkload.out" 2>"$work/qpkload.err" ||
      status=$?
    local i
    for ((i = 0; i < 200; i++)); do
      kill -0 "$sim_pid" 2>/dev/null || break
      sleep 0.05
    done
    end_child "$sim_pid"
    sim_pid=''
    local summary
    summary=$(grep 'receiver_sim: result=' "$work/sim.out" || true)
    echo "$status" >"$work/status"
    if [ "$status" = 0 ] && [ "$(field result "$summary")" = ok ]; then
      echo "$summary" >"$work/summary"
    else
      : >"$work/summary"
    fi
  ) &
  jobs+=($!)
}

echo "qpkload through a modelled USB adapter (FTDI, latency timer $TIMER_MS ms) beside no" \
  "adapter: paced at $BAUD baud, 10 bits a byte, $IMAGE_SIZE image, $BLOCK-byte blocks," \
  "random order, side by side; $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg);" \
  "$(date -u +%Y-%m-%d); tree $tree"
echo "time: from START to the line's close; the minimum counts every frame with its sync" \
  "bytes, START, ACK and COMPLETE included ($(wire_bytes "$IMAGE_BYTES") bytes)"
transfer floor plain
transfer honoured honoured
transfer refused refused
incomplete=0
for pid in "${jobs[@]}"; do
  wait "$pid" || incomplete=1
done
jobs=()

# Each transfer's line, and its time over the floor's.
floor_time=''
report() { # NAME LABEL
  local summary time
  summary=$(cat "$base/$1/summary" 2>/dev/null || true)
  if [ -z "$summary" ]; then
    echo "  $2: the transfer did not complete (qpkload status $(cat "$base/$1/status" 2>/dev/null))" \
      "$(tail -n 2 "$base/$1/qpkload.err" "$base/$1/sim.err" 2>/dev/null | tr '\n' ' ')"
    incomplete=1
    return
  fi
  print_paced "$2" "$IMAGE_BYTES" "$summary"
  time=$(field time "$summary")
  time=${time%s}
  if [ "$1" = floor ]; then
    floor_time=$time
  elif [ -n "$floor_time" ]; then
    awk -v t="$time" -v f="$floor_time" -v goal="${3:-}" 'BEGIN {
      printf "    %+.2f%% of the no-adapter time%s\n", 100 * (t - f) / f, goal
    }'
  fi
}
report floor "no adapter (the floor)"
report honoured "adapter, qpkload asks for low latency, honoured" \
  " (goal: within $GOAL_PERCENT%)"
report refused "adapter, low latency refused (the timer stays at $TIMER_MS ms)"
# What the adapter did, as the simulators said.
grep -q 'latency timer 1 ms (low latency asked for)' "$base/honoured/sim.err" ||
  echo "  (the honoured adapter never had low latency: $(grep -m1 'latency' "$base/honoured/sim.err"))"
! grep -q 'latency timer' "$base/refused/sim.err" ||
  echo "  (the refused adapter's timer changed: $(grep -m1 'latency timer' "$base/refused/sim.err"))"
exit "$incomplete"

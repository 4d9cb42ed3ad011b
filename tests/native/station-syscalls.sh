#!/usr/bin/env bash
# station-syscalls.sh TREE
#
# The station service confines qpkload to the system calls its unit's
# SystemCallFilter= allows, and the kernel kills it at the first other one
# (SIGSYS): systemd is not running here to show that, so this runs a station
# as the service does (--repeat --json --log, a receiver loaded, its device gone,
# SIGTERM), and again with a broker (--mqtt, as qpkload-station-mqtt@ runs
# it), records every system call of every thread, and checks each
# against the filter as systemd-analyze expands it. A build for another
# machine runs under its emulator (QPKLOAD_RUNNER), which records them itself
# (QEMU_STRACE), by that machine's names (armhf: clock_gettime64, statx, ...).
# RECEIVER_SIM names the simulator when TREE has none.
# A run's files stay in TREE/station-syscalls until it runs again.
source "$(dirname "$0")/../../scripts/preamble.sh"
expect_args 1 1 "station-syscalls.sh TREE" "$@"
use_tree "$1"
source "$root/tests/e2e/lib.sh"

sim_exe=${RECEIVER_SIM:-$tree/sim/receiver_sim}
qpkload=$tree/qpkload/qpkload
require_programs station-syscalls "$sim_exe" "$qpkload"
read -ra runner <<<"${QPKLOAD_RUNNER:-}"
unit=$root/packaging/qpkload-station@.service
base=$tree/station-syscalls image_size=64K result=ok
rm -rf "$base"
mkdir -p "$base"

station_pid='' sim_pid='' stamp_pids='' broker_pid=''
cleanup() {
  end_processes "$station_pid $sim_pid $broker_pid" "$stamp_pids"
  rm -f "$base"/*/*.fifo
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# One station: a receiver loaded, its device gone, SIGTERM; every system
# call of every thread checked against the unit's filter.
trace_station() { # NAME [OPTION...]
  local name=$1 trace=$base/$1/trace
  shift
  work=$base/$name sim_link=$base/$name/tty image=$base/$name/firmware.qpk
  mkdir -p "$work"
  sim_options=(--order random)
  start_sim
  local station=(--repeat --json --log "$work/units.jsonl" "$@" --device "$sim_link" "$image")
  if [ ${#runner[@]} -gt 0 ]; then
    QEMU_STRACE=1 "${runner[@]}" "$qpkload" "${station[@]}" >"$work/station.out" 2>"$trace" &
  else
    # strace ends with its program, with its status.
    strace -f -qq -o "$trace" "$qpkload" "${station[@]}" >"$work/station.out" 2>"$work/station.err" &
  fi
  station_pid=$!
  check_sim 30
  # The line tries its device again (every 1.6 s) after the receiver took it away.
  sleep 2
  local stop_pid=$station_pid
  [ ${#runner[@]} -gt 0 ] || stop_pid=$(pgrep -P "$station_pid")
  kill -TERM "$stop_pid"
  wait_exit "$station_pid" 10 || fail "$name: the station still runs"
  station_pid=
  grep -q '"event":"summary"' "$work/station.out" || fail "$name: the station wrote no summary"
  python3 "$root/tests/e2e/check.py" syscalls "$unit" "$trace" ||
    fail "$name: qpkload makes system calls its unit does not allow"
}

trace_station alone
# With a broker, as qpkload-station-mqtt@ runs it: the same filter, the
# broker link's threads and sockets too.
start_broker "$base"
port=$broker_port
trace_station with_broker --mqtt "mqtt://127.0.0.1:$port/station/syscalls"
[ "$(cat "$work/units.jsonl.mqtt-cursor" 2>&1)" = "$(stat -c %s "$work/units.jsonl")" ] ||
  fail "with_broker: the broker did not acknowledge the record"

if ((failures > 0)); then
  echo "station-syscalls: $failures check(s) failed"
  exit 1
fi
log "station-syscalls: passed"

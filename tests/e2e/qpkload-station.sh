#!/usr/bin/env bash
# qpkload-station.sh TREE NAME
#
# qpkload loading many receivers at once from one process: several
# receiver_sim processes, each on a pty of its own, some of them rough (one
# falls silent, one hangs up, one is switched on late, one gets its frames in
# pieces). Checks each simulator's verdict, qpkload's exit status, what it
# printed for each device (JSON events, log lines, the summary) and that
# every device that is still there has its settings of before.
# A run's files stay in TREE/qpkload-station/NAME until it runs again.
# RECEIVER_SIM, QPKLOAD and QPKLOAD_RUNNER as in qpkload-scenario.sh.
source "$(dirname "$0")/../../scripts/preamble.sh"
expect_args 2 2 "qpkload-station.sh TREE NAME" "$@"
use_tree "$1"
name=$2
source "$root/tests/e2e/receiver-run.sh"

# ---------------------------------------------------------------- the table
# receiver RESULT OUTCOME [SIMULATOR OPTION...]: one more device, in order.
#   RESULT   the simulator's verdict: ok or incomplete
#   OUTCOME  what qpkload reports for it (the JSON outcome name)
receivers=() results=() outcomes=()
receiver() {
  results+=("$1") outcomes+=("$2")
  shift 2
  receivers+=("$*")
}
output=json expected_status=0 repeat='' image_size=64K units=1
case $name in
  # Every kind of receiver at once; the exit status is the first failing
  # device's in the order given: the silent one's.
  mixed_json | mixed_log)
    output=${name#mixed_}
    expected_status=$EXIT_SILENT
    receiver ok completed --order random
    receiver ok completed --hold-line-ms 3000 --order random
    receiver ok completed --split random --split-gap-ms 40 --retries 0 --answer-timeout-ms 3000
    receiver incomplete receiver_silent --fault silence --order random
    receiver incomplete port_failed --fault hang-up --order random
    receiver ok completed --fault noise --order random
    ;;
  # Two receivers in a row on one line, a station's units, until Ctrl-C.
  repeat_two)
    repeat=yes units=2
    receiver ok completed --units 2 --unit-gap-ms 500 --order random
    ;;
  *)
    echo "qpkload-station: unknown scenario $name" >&2
    exit 2
    ;;
esac

# ---------------------------------------------------------------- the bed
sim_exe=${RECEIVER_SIM:-$tree/sim/receiver_sim}
qpkload=${QPKLOAD:-$tree/qpkload/qpkload}
require_programs qpkload-station "$sim_exe" "$qpkload"
read -ra qpkload_run <<<"${QPKLOAD_RUNNER:-}"
qpkload_run+=("$qpkload")
base=$tree/qpkload-station/$name
rm -rf "$base"
mkdir -p "$base"

qpkload_pid='' sim_pids=() all_stamp_pids=''
cleanup() {
  end_processes "$qpkload_pid ${sim_pids[*]}" "$all_stamp_pids"
  rm -f "$base"/*/*.fifo
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Every simulator has its folder and its image, all the same bytes (one
# seed): qpkload serves the first one's.
devices=()
for k in "${!receivers[@]}"; do
  work=$base/receiver$k image=$work/firmware.qpk sim_link=$work/tty
  mkdir -p "$work"
  # Each simulator waits for the line's close until this script lets its
  # end go, after the settings are read.
  read -ra sim_options <<<"--hold-ms 60000 ${receivers[$k]}"
  start_sim
  sim_pids[k]=$sim_pid
  sim_stamp_pids[k]=$stamp_pids
  all_stamp_pids+=" $stamp_pids"
  devices+=("$sim_link")
  slaves[k]=$(grep -o 'SLAVE .*' "$work/sim.out" | cut -d' ' -f2)
done
image=$base/receiver0/firmware.qpk

# Each device is held open by this script, so that its settings can be
# read after qpkload let it go (a pty forgets them with its last user); the
# hung-up one is gone by then. A station's line is closed between its units,
# which its simulator must see: that one is not held.
for k in "${!slaves[@]}"; do
  [ -z "$repeat" ] || break
  exec {fd}<"${slaves[$k]}"
  held_fds[k]=$fd
  settings_before[k]=$(stty -g <&"$fd")
done

options=(--device "$(
  IFS=,
  echo "${devices[*]}"
)")
[ -z "$repeat" ] || options+=(--repeat)
[ "$output" != json ] || options+=(--json)
LC_ALL=C.UTF-8 "${qpkload_run[@]}" "${options[@]}" "$image" >"$base/qpkload.out" 2>"$base/qpkload.err" &
qpkload_pid=$!
log "qpkload ${options[*]} started"

if [ -n "$repeat" ]; then
  # The simulator ends after its units; the station waits for a third
  # receiver until Ctrl-C.
  wait_exit "${sim_pids[0]}" 60 || fail "receiver_sim did not see its units loaded"
  sleep 1
  kill -INT "$qpkload_pid"
fi
if wait_exit "$qpkload_pid" 60; then
  log "qpkload ended with status $status"
  [ "$status" -eq "$expected_status" ] || fail "qpkload exit status $status, expected $expected_status"
else
  fail "qpkload still runs"
fi
qpkload_pid=

for k in "${!receivers[@]}"; do
  fd=${held_fds[$k]:-}
  if [ -n "$fd" ]; then
    if [ "${outcomes[$k]}" != port_failed ]; then
      after=$(stty -g <&"$fd" 2>/dev/null) || after=unreadable
      [ "$after" = "${settings_before[$k]}" ] ||
        fail "device $k: settings changed: before ${settings_before[$k]}, after $after"
    fi
    exec {fd}<&-
  fi
  work=$base/receiver$k image=$work/firmware.qpk result=${results[$k]}
  sim_pid=${sim_pids[$k]} stamp_pids=${sim_stamp_pids[$k]}
  # A station's simulator counts the bytes of all its units.
  bytes=$(numfmt --from=iec "$image_size")
  image_size=$((bytes * units)) check_sim 20
  sim_pids[k]=''
done

# What qpkload said of each device, by the path given.
for k in "${!devices[@]}"; do echo "${devices[$k]} ${outcomes[$k]}"; done >"$base/expected"
case $output in
  json)
    python3 - "$base/qpkload.out" "$base/expected" "$expected_status" "$repeat" <<'EOF' ||
import json, sys
path, expected_path, status, repeat = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "yes"
events = [json.loads(line) for line in open(path, encoding="utf-8")]
expected = dict(line.split(" ", 1) for line in open(expected_path).read().splitlines())
problems = []
assert all(e["schema"] == 1 for e in events), "a line without schema 1"
finished = {}
for e in events:
    if e["event"] == "finished":
        finished.setdefault(e["device"], []).append(e)
    if e["event"] == "progress":
        assert 10 <= e["percent"] <= 90 and e["percent"] % 10 == 0, e
for device, outcome in expected.items():
    ends = finished.get(device, [])
    if repeat:
        # Two units completed, numbered, the tally counting them.
        if [(e["outcome"], e["unit"], e["loaded"]) for e in ends] != [("completed", 1, 1), ("completed", 2, 2)]:
            problems.append(f"{device}: units {ends}")
    elif len(ends) != 1 or ends[0]["outcome"] != outcome:
        problems.append(f"{device}: {ends}, expected one {outcome}")
    for e in ends:
        if (e["status"] == 0) != (e["outcome"] == "completed"):
            problems.append(f"{device}: status {e['status']} for {e['outcome']}")
        if e["outcome"] == "completed" and e["bytes"] <= 0:
            problems.append(f"{device}: completed with {e['bytes']} bytes")
    if not any(e["event"] == "waiting" and e["device"] == device for e in events):
        problems.append(f"{device}: no waiting event")
summary = [e for e in events if e["event"] == "summary"]
if len(summary) != 1 or events[-1] is not summary[0] or summary[0]["status"] != status:
    problems.append(f"summary {summary}, expected status {status} last")
print("\n".join(problems) or f"{len(events)} JSON events agree with the outcomes")
sys.exit(1 if problems else 0)
EOF
      fail "the JSON events"
    ;;
  log)
    # Every line names its device; the summary names each device's end.
    for k in "${!devices[@]}"; do
      device=${devices[$k]}
      grep -qF "$device: qpkload: " "$base/qpkload.out" || fail "no progress lines for $device"
      word=completed
      case ${outcomes[$k]} in
        receiver_silent) word='receiver silent \(10\)' ;;
        port_failed) word='device failed \(11\)' ;;
      esac
      grep -qE "^  $device +$word" "$base/qpkload.out" || fail "the summary does not say $device: $word"
    done
    grep -qF "${devices[3]}: the receiver fell silent" "$base/qpkload.err" ||
      fail "stderr does not name the silent device"
    ! grep -q $'[\r\e]' "$base/qpkload.out" || fail "a carriage return or escape in the log"
    ;;
esac

if ((failures > 0)); then
  for f in qpkload.out qpkload.err; do
    echo "---- $f (last lines)"
    tail -n 30 "$base/$f"
  done
  echo "scenario $name: $failures check(s) failed"
  exit 1
fi
log "scenario $name: passed"

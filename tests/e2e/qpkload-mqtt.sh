#!/usr/bin/env bash
# qpkload-mqtt.sh NATIVE_TREE
#
# A station's events to a factory's MQTT broker, the way docs/station.md shows:
# qpkload --repeat --json ... | mosquitto_pub -l, one message a line. A
# Mosquitto broker of the test's own (its configuration, 127.0.0.1, a free
# port) carries them; a subscriber started first must have each unit's end
# while the station still runs, and after Ctrl-C every event qpkload wrote,
# in order, the summary last. Two simulated receivers: one completes, one
# asks past the end of the file.
# A run's files stay in NATIVE_TREE/qpkload-mqtt until it runs again.
source "$(dirname "$0")/../../scripts/preamble.sh"
expect_args 1 1 "qpkload-mqtt.sh NATIVE_TREE" "$@"
use_tree "$1"
source "$root/tests/e2e/lib.sh"
readonly TOPIC=factory/line1/qpkload

sim_exe=$tree/sim/receiver_sim
qpkload=$tree/qpkload/qpkload
require_programs qpkload-mqtt "$sim_exe" "$qpkload"
base=$tree/qpkload-mqtt
rm -rf "$base"
mkdir -p "$base"

broker_pid='' subscriber_pid='' station_pid='' sim_pids=() all_stamp_pids=''
cleanup() {
  end_processes "$station_pid $subscriber_pid $broker_pid ${sim_pids[*]}" "$all_stamp_pids"
  rm -f "$base"/*/*.fifo
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Waits up to SECONDS for FILE to hold TEXT.
wait_for_line() { # FILE TEXT SECONDS
  local i
  for ((i = 0; i < $3 * 20; i++)); do
    ! file_has "$1" "$2" || return 0
    nap 0.05
  done
  return 1
}

# ---------------------------------------------------------------- the broker
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$base/mosquitto.conf" <<EOF
listener $port 127.0.0.1
allow_anonymous true
persistence false
log_dest stdout
log_type all
EOF
# Its log is read as it is written: line-buffered.
stdbuf -oL mosquitto -c "$base/mosquitto.conf" >"$base/broker.log" 2>&1 &
broker_pid=$!
wait_for_line "$base/broker.log" "listen socket on port $port" 5 || {
  cat "$base/broker.log"
  echo "the broker did not start"
  exit 1
}
log "mosquitto on 127.0.0.1:$port"
mosquitto_sub -h 127.0.0.1 -p "$port" -q 1 -t "$TOPIC" >"$base/received.jsonl" 2>"$base/sub.err" &
subscriber_pid=$!
wait_for_line "$base/broker.log" "Received SUBSCRIBE" 5 || fail "the subscriber did not subscribe"

# ---------------------------------------------------------------- the station
results=(ok incomplete) options=("--order random" "--fault past-end")
devices=()
for k in 0 1; do
  work=$base/receiver$k image=$work/firmware.qpk sim_link=$work/tty image_size=64K
  mkdir -p "$work"
  read -ra sim_options <<<"--hold-ms 60000 ${options[$k]}"
  start_sim
  sim_pids[k]=$sim_pid sim_stamp_pids[k]=$stamp_pids
  all_stamp_pids+=" $stamp_pids"
  devices+=("$sim_link")
done
image=$base/receiver0/firmware.qpk
# The pipeline as docs/station.md gives it; tee keeps what qpkload wrote.
(
  set +e
  "$qpkload" --repeat --json --device "${devices[0]},${devices[1]}" "$image" 2>"$base/qpkload.err" |
    tee "$base/sent.jsonl" |
    mosquitto_pub -h 127.0.0.1 -p "$port" -q 1 -t "$TOPIC" -l 2>"$base/pub.err"
  echo "${PIPESTATUS[0]} ${PIPESTATUS[2]}" >"$base/statuses"
) &
station_pid=$!
log "qpkload --repeat --json | mosquitto_pub -l started"

for k in 0 1; do
  work=$base/receiver$k image=$work/firmware.qpk result=${results[$k]}
  sim_pid=${sim_pids[$k]} stamp_pids=${sim_stamp_pids[$k]}
  check_sim 30
  sim_pids[k]=''
done
# Each unit's end reaches the subscriber while the station runs on.
for k in 0 1; do
  wait_for_line "$base/received.jsonl" "\"event\":\"finished\",\"device\":\"${devices[$k]}\"" 10 ||
    fail "device $k's end did not reach the subscriber while the station ran"
done
kill -INT "$(pgrep -P "$station_pid" -f "^$qpkload ")"
wait_exit "$station_pid" 10 || fail "the station still runs after Ctrl-C"
station_pid=
read -r qpkload_status pub_status <"$base/statuses"
log "qpkload ended with $qpkload_status, mosquitto_pub with $pub_status"
[ "$qpkload_status" -eq "$EXIT_PAST_END" ] || fail "qpkload exit status $qpkload_status, expected $EXIT_PAST_END"
[ "$pub_status" -eq 0 ] || fail "mosquitto_pub ended with $pub_status: $(cat "$base/pub.err")"
wait_for_line "$base/received.jsonl" '"event":"summary"' 10 || fail "the summary did not arrive"
kill -TERM "$subscriber_pid"
wait_exit "$subscriber_pid" 5 || fail "mosquitto_sub does not end"
subscriber_pid=

python3 "$root/tests/e2e/check.py" mqtt-events "$base/sent.jsonl" "$base/received.jsonl" \
  "$qpkload_status" "${devices[@]}" || fail "the events through the broker"

if ((failures > 0)); then
  for f in broker.log sub.err pub.err qpkload.err; do
    echo "---- $f (last lines)"
    tail -n 15 "$base/$f"
  done
  echo "qpkload-mqtt: $failures check(s) failed"
  exit 1
fi
log "qpkload-mqtt: passed"

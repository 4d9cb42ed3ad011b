#!/usr/bin/env bash
# station-service.sh NATIVE_TREE
#
# The station service as the Debian package lays it out (scripts/make-deb.sh
# --stage), without a running systemd: systemd-analyze verifies the unit
# against the staged files (its program, its manual page) and rates its
# hardening; the package's postinst makes its user in a root of the test's
# own, in the dialout group; and the unit's program runs stations against
# simulated receivers as systemd would start and stop it (the configuration's
# variables in a bare environment with the unit's folders, SIGTERM): a stop's
# exit statuses must be among the unit's successes and every unit must have
# its record in the log; a configuration that cannot work (a setting, its
# file, the configuration itself missing) must fail the unit in one line and
# not be restarted; a glob that matches no adapter yet is a station waiting.
# A run's files stay in NATIVE_TREE/station-service until it runs again.
source "$(dirname "$0")/../../scripts/preamble.sh"
expect_args 1 1 "station-service.sh NATIVE_TREE" "$@"
use_tree "$1"
source "$root/tests/e2e/lib.sh"
readonly EXIT_CONFIG=78
# The most exposure (systemd-analyze security, 0 to 10) the unit may reach:
# each hardening setting taken away adds at least 0.2.
readonly MAX_EXPOSURE=1.1
# The broker's unit: its own network and IP sockets add 0.7.
readonly MAX_NETWORK_EXPOSURE=1.8
# With the page's drop-in: the host's network (0.5), Internet sockets (0.3)
# and a network allowed beside localhost (0.1) on top.
readonly MAX_EXPOSURE_PAGE=2.0

sim_exe=$tree/sim/receiver_sim
require_programs station-service "$sim_exe" "$tree/qpkload/qpkload"
base=$tree/station-service
rm -rf "$base"
mkdir -p "$base"
stage=$base/stage
"$root/scripts/make-deb.sh" --stage "$tree" "$stage"
unit=$stage/lib/systemd/system/qpkload-station@.service

sim_pid='' stamp_pids='' station_pid='' broker_pid=''
cleanup() {
  end_processes "$station_pid $sim_pid $broker_pid" "$stamp_pids"
  rm -f "$base"/*/*.fifo
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# ---------------------------------------------------------------- the unit
# systemd-analyze looks for the unit's dependencies (sysinit.target, ...) in
# its root: the staged package goes on a copy of this system's units.
system=$base/system
cp -a "$stage" "$system"
cp -a /lib/systemd/system/. "$system/lib/systemd/system/"
# The unit for a station with a broker has the network, and no more: the
# same unit but for its network, its program's --network and its texts.
for instance in qpkload-station@line1 qpkload-station-mqtt@line1; do
  max=$MAX_EXPOSURE
  [ "$instance" = qpkload-station@line1 ] || max=$MAX_NETWORK_EXPOSURE
  verify=$(MANPATH=$system/usr/share/man systemd-analyze verify --root="$system" \
    "$instance.service" 2>&1) || fail "systemd-analyze verify $instance failed"
  [ -z "$verify" ] || fail "systemd-analyze verify $instance: $verify"
  exposure=$(systemd-analyze security --offline=yes --root="$system" "$instance.service" 2>&1 |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  log "$instance's exposure: ${exposure:-unknown} (at most $max)"
  awk -v e="$exposure" -v max="$max" 'BEGIN { exit !(e != "" && e <= max) }' ||
    fail "$instance's exposure ${exposure:-unknown} is above $max"
done
network_unit=$stage/lib/systemd/system/qpkload-station-mqtt@.service
changed=$(diff <(grep -v '^#' "$unit") <(grep -v '^#' "$network_unit") | grep '^>' || true)
expected_changes="> Description=qpkload flashing station %i, publishing to an MQTT broker
> After=time-set.target time-sync.target network.target
> ExecStart=/usr/lib/qpkload/qpkload-station --network %i
> PrivateNetwork=no
> RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6"
[ "$changed" = "$expected_changes" ] ||
  fail "the broker's unit differs from the station's by more than its network: $changed"
# With the page's drop-in (examples/http.conf): the network it opens, and
# nothing else.
dropin=$system/etc/systemd/system/qpkload-station@line1.service.d
install -D -m 644 "$system/usr/share/doc/qpkload/examples/http.conf" "$dropin/http.conf"
verify=$(MANPATH=$system/usr/share/man systemd-analyze verify --root="$system" \
  qpkload-station@line1.service 2>&1) || fail "systemd-analyze verify failed with the page's drop-in"
[ -z "$verify" ] || fail "systemd-analyze verify with the page's drop-in: $verify"
exposure=$(systemd-analyze security --offline=yes --root="$system" qpkload-station@line1.service 2>&1 |
  sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
log "with the page's drop-in: ${exposure:-unknown} (at most $MAX_EXPOSURE_PAGE)"
awk -v e="$exposure" -v max="$MAX_EXPOSURE_PAGE" 'BEGIN { exit !(e != "" && e <= max) }' ||
  fail "the unit's exposure with the page's drop-in ${exposure:-unknown} is above $MAX_EXPOSURE_PAGE"
rm -r "$dropin"

# ---------------------------------------------------------------- its user
users=$base/users
mkdir -p "$users/etc" "$users/usr/lib"
grep -E '^(root|dialout|nogroup):' /etc/group >"$users/etc/group"
grep -E '^(root|nobody):' /etc/passwd >"$users/etc/passwd"
cp -a "$stage/usr/lib/sysusers.d" "$users/usr/lib/"
DPKG_ROOT=$users "$stage/DEBIAN/postinst" configure >/dev/null 2>&1 || fail "postinst configure failed"
grep -q '^qpkload:x:[0-9]*:[0-9]*:.*:/usr/sbin/nologin$' "$users/etc/passwd" ||
  fail "postinst made no user qpkload without a login shell: $(cat "$users/etc/passwd")"
grep -qE '^dialout:x:[0-9]+:(.*,)?qpkload(,|$)' "$users/etc/group" ||
  fail "the user qpkload is not in dialout: $(grep '^dialout:' "$users/etc/group")"

# ---------------------------------------------------------------- the runs
# The exit statuses the unit counts as success, and those it does not restart.
successes=" 0 $(sed -n 's/^SuccessExitStatus=//p' "$unit" | tr '\n' ' ') "
no_restart=" $(sed -n 's/^RestartPreventExitStatus=//p' "$unit" | tr '\n' ' ') "
exec_start=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
program=$stage$exec_start
# A configuration that is missing must reach the program, which says so
# (systemd itself would fail the unit before it, and start it again).
environment_file=$(sed -n 's/^EnvironmentFile=//p' "$unit")
[[ $environment_file == -* ]] ||
  fail "EnvironmentFile=$environment_file: a missing configuration fails before the program runs"
# The stop leaves qpkload the time to write every unit's record: systemd's
# default, 90 s, is what a slow disk's backlog outlasted.
stop_timeout=$(sed -n 's/^TimeoutStopSec=//p' "$unit")
stop_us=$(systemd-analyze timespan "${stop_timeout:-unset}" 2>/dev/null | sed -n 's/^ *μs: *//p' || true)
log "the unit's stop time-out: ${stop_timeout:-unset} (${stop_us:-?} µs)"
((${stop_us:-0} > 90000000)) || fail "TimeoutStopSec=${stop_timeout:-unset} is not above 90 s"
readonly LOG_BEFORE='{"earlier":"unit"}'

# run NAME FILE STATUS END [SIMULATOR OPTION...]
#   FILE    image (the simulator's), unset (no FILE line), missing (a path
#           that names nothing), noconf (no configuration file at all)
#   STATUS  the program's exit status
#   END     stop: stopped by SIGTERM once its receiver is done with (or, not
#           started, has the opening frame): a success of the unit;
#           config: ends by itself, fails the unit, not restarted
# settings: further KEY=value lines of the configuration (blank-separated);
# devices=glob: DEVICES a glob that matches nothing until the simulator
# starts, after the station; otherwise the simulator's link.
# The log is LOG= when settings give one, else NAME.jsonl in the unit's logs
# folder (LOGS_DIRECTORY, as systemd's LogsDirectory= sets it); a stopped
# station's holds LOG_BEFORE first, as a station that ran before left it.
run() {
  local name=$1 file=$2 expected=$3 end=$4
  shift 4
  work=$base/$name image=$work/firmware.qpk sim_link=$work/tty image_size=64K
  mkdir -p "$work/logs"
  local conf=$work/$name.conf unit_log=$work/logs/$name.jsonl setting
  local device=$sim_link
  [ "${devices:-}" != glob ] || device=$work/tt?
  if [ "$file" != noconf ]; then
    {
      echo "# the station of row $name"
      echo "DEVICES=$device"
      case $file in
        image) echo "FILE=$image" ;;
        missing) echo "FILE=$work/absent.qpk" ;;
      esac
      echo "SPEED=115200"
      for setting in ${settings:-}; do
        echo "$setting"
        [[ $setting != LOG=* ]] || unit_log=${setting#LOG=}
      done
    } >"$conf"
  fi
  [ "$end" != stop ] || echo "$LOG_BEFORE" >"$unit_log"
  read -ra sim_options <<<"--hold-ms 60000 $*"
  if [ "$end" = stop ] && [ "${devices:-}" != glob ]; then
    start_sim
  elif [ "$file" = image ]; then
    # The image without a receiver yet: the simulator makes the same bytes
    # again when it starts.
    "$sim_exe" --image "$image" --create-image "$image_size" --max-ms 1 >/dev/null 2>&1 || true
  fi
  # systemd's EnvironmentFile=: KEY=value lines into an environment of its
  # own, beside the folders its unit names.
  local environment=(PATH=/usr/bin:/bin LANG=C.UTF-8 CONFIGURATION_DIRECTORY="$work"
    LOGS_DIRECTORY="$work/logs")
  local line from until
  if [ -f "$conf" ]; then
    while IFS= read -r line; do
      [[ $line == \#* || -z $line ]] || environment+=("$line")
    done <"$conf"
  fi
  from=$(date +%s)
  env -i "${environment[@]}" "$program" ${network:+--network} "$name" >"$work/station.out" \
    2>"$work/station.err" &
  station_pid=$!
  if [ "${devices:-}" = glob ] && [ "$end" = stop ]; then
    # A station waiting for its adapters, until one comes.
    local i
    for ((i = 0; i < 100; i++)); do
      ! file_has "$work/station.out" '"event":"unavailable"' || break
      kill -0 "$station_pid" 2>/dev/null || break
      nap 0.05
    done
    if ! kill -0 "$station_pid" 2>/dev/null; then
      fail "$name: the station did not wait for its adapter: $(cat "$work/station.err")"
      station_pid=
      return
    fi
    start_sim
  fi
  if [ "$end" = stop ]; then
    expect_opening_frame
    # A receiver that starts is loaded (or fails) and leaves the line; one
    # that does not start keeps it waiting.
    [[ " $* " == *" --start-delay-ms "* ]] || check_sim 30
    kill -TERM "$station_pid"
  fi
  if ! wait_exit "$station_pid" 10; then
    fail "$name: the station still runs"
    kill -KILL "$station_pid"
    wait "$station_pid" 2>/dev/null || true
    station_pid=
    return
  fi
  station_pid=
  until=$(date +%s)
  log "$name: the station ended with $status"
  [ "$status" -eq "$expected" ] || fail "$name: exit status $status, expected $expected"
  case $end in
    stop)
      [[ $successes == *" $status "* ]] || fail "$name: a stop's status $status fails the unit"
      python3 "$root/tests/e2e/check.py" service-events "$work/station.out" "$status" ||
        fail "$name: the JSON events"
      [ -z "$sim_pid" ] || check_sim 0
      # Every unit has its record, with its image's hash; no unit, none.
      if grep -q '"event":"finished"' "$work/station.out"; then
        python3 "$root/tests/e2e/check.py" unit-log "$unit_log" "$LOG_BEFORE" "$work/station.out" \
          "$image" "$(sha256sum "$image" | cut -d' ' -f1)" "$from" "$until" ||
          fail "$name: the records in $unit_log"
      else
        [ "$(cat "$unit_log" 2>&1)" = "$LOG_BEFORE" ] ||
          fail "$name: $unit_log holds $(cat "$unit_log" 2>&1)"
      fi
      ;;
    config)
      [[ $successes != *" $status "* ]] || fail "$name: status $status counts as the unit's success"
      [[ $no_restart == *" $status "* ]] || fail "$name: status $status makes the unit start again"
      # One line for the journal, naming the configuration to mend.
      [ "$(wc -l <"$work/station.err")" -eq 1 ] && grep -qF "$work/$name.conf" "$work/station.err" ||
        fail "$name: stderr is not one line naming the configuration: $(cat "$work/station.err")"
      ;;
  esac
}

result=ok run completed image 0 stop --order random
result=incomplete run failed_unit image "$EXIT_PAST_END" stop --fault past-end
result=incomplete run none_loaded image "$EXIT_STOPPED" stop --start-delay-ms 600000
mkdir -p "$base/moved_log/records"
result=ok settings="LOG=$base/moved_log/records/units.jsonl" run moved_log image 0 stop
result=ok devices=glob run adapter_later image 0 stop
# The page on a port of its own: the wrapper hands HTTP= to qpkload.
result=ok settings="HTTP=127.0.0.1:0" run page image 0 stop
grep -q "the station's page is on http://127.0.0.1:" "$base/page/station.err" ||
  fail "page: the station did not serve its page: $(cat "$base/page/station.err")"
run no_file unset "$EXIT_CONFIG" config
run missing_file missing "$EXIT_CONFIG" config
run no_conf noconf "$EXIT_CONFIG" config
# Settings a station cannot work with, a row each.
while read -r name setting; do
  settings=$setting run "$name" image "$EXIT_CONFIG" config
done <<SETTINGS
slow_speed SPEED=9600
word_speed SPEED=fast
empty_device DEVICES=$base/a,,$base/b
relative_log LOG=units.jsonl
log_in_a_file LOG=$base/completed/firmware.qpk/units.jsonl
log_folder_missing LOG=$base/nowhere/units.jsonl
log_a_folder LOG=$base
http_no_port HTTP=127.0.0.1
http_word_port HTTP=127.0.0.1:web
token_without_http HTTP_TOKEN_FILE=$base/page.token
token_missing HTTP=127.0.0.1:0 HTTP_TOKEN_FILE=$base/absent.token
SETTINGS
# A broker in a unit without a network, or one that is no broker's URL; its
# files unreadable by the service.
settings="MQTT=mqtt://127.0.0.1/station" run mqtt_without_network image "$EXIT_CONFIG" config
while read -r name setting; do
  network=yes settings="MQTT=mqtt://127.0.0.1/station $setting" run "$name" image "$EXIT_CONFIG" config
done <<SETTINGS
mqtt_not_a_url MQTT=tcp://127.0.0.1/station
mqtt_credentials_missing MQTT_CREDENTIALS=$base/absent.mqtt
mqtt_ca_missing MQTT_CA=$base/absent.pem
SETTINGS

# With a broker: the station's records reach it, and its cursor beside the
# log says the broker acknowledged each of them.
start_broker "$base"
port=$broker_port
result=ok network=yes settings="MQTT=mqtt://127.0.0.1:$port/station/with_broker" \
  run with_broker image 0 stop --order random
kill -TERM "$broker_pid"
wait "$broker_pid" 2>/dev/null || true
broker_pid=
[ "$(cat "$base/with_broker/logs/with_broker.jsonl.mqtt-cursor" 2>&1)" = \
  "$(stat -c %s "$base/with_broker/logs/with_broker.jsonl")" ] ||
  fail "with_broker: the broker did not acknowledge every record (cursor $(cat \
    "$base/with_broker/logs/with_broker.jsonl.mqtt-cursor" 2>&1))"

if ((failures > 0)); then
  echo "station-service: $failures check(s) failed"
  exit 1
fi
log "station-service: passed"

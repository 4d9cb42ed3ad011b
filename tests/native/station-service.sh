#!/usr/bin/env bash
# station-service.sh NATIVE_TREE
#
# The station service as the Debian package lays it out (scripts/make-deb.sh
# --stage), without a running systemd: systemd-analyze verifies the unit
# against the staged files (its program, its manual page) and rates its
# hardening; the package's postinst makes its user in a root of the test's
# own, in the dialout group; and the unit's program runs stations against
# simulated receivers as systemd would start and stop it (the configuration's
# variables in a bare environment, SIGTERM): a stop's exit statuses must be
# among the unit's successes, a configuration that cannot work must fail the
# unit and not be restarted.
# A run's files stay in NATIVE_TREE/station-service until it runs again.
source "$(dirname "$0")/../../scripts/preamble.sh"
expect_args 1 1 "station-service.sh NATIVE_TREE" "$@"
use_tree "$1"
source "$root/tests/e2e/lib.sh"
readonly EXIT_CONFIG=78
# The most exposure (systemd-analyze security, 0 to 10) the unit may reach:
# each hardening setting taken away adds at least 0.2.
readonly MAX_EXPOSURE=1.1

sim_exe=$tree/sim/receiver_sim
require_programs station-service "$sim_exe" "$tree/qpkload/qpkload"
base=$tree/station-service
rm -rf "$base"
mkdir -p "$base"
stage=$base/stage
"$root/scripts/make-deb.sh" --stage "$tree" "$stage"
unit=$stage/lib/systemd/system/qpkload-station@.service

sim_pid='' stamp_pids='' station_pid=''
cleanup() {
  end_processes "$station_pid $sim_pid" "$stamp_pids"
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
verify=$(MANPATH=$system/usr/share/man systemd-analyze verify --root="$system" \
  qpkload-station@line1.service 2>&1) || fail "systemd-analyze verify failed"
[ -z "$verify" ] || fail "systemd-analyze verify: $verify"
exposure=$(systemd-analyze security --offline=yes --root="$system" qpkload-station@line1.service 2>&1 |
  sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
log "the unit's exposure: ${exposure:-unknown} (at most $MAX_EXPOSURE)"
awk -v e="$exposure" -v max="$MAX_EXPOSURE" 'BEGIN { exit !(e != "" && e <= max) }' ||
  fail "the unit's exposure ${exposure:-unknown} is above $MAX_EXPOSURE"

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

# run NAME FILE STATUS END [SIMULATOR OPTION...]
#   FILE    image (the simulator's), unset (no FILE line), missing (a path
#           that names nothing)
#   STATUS  the program's exit status
#   END     stop: stopped by SIGTERM once its receiver is done with (or, not
#           started, has the opening frame): a success of the unit;
#           config: ends by itself, fails the unit, not restarted
run() {
  local name=$1 file=$2 expected=$3 end=$4
  shift 4
  work=$base/$name image=$work/firmware.qpk sim_link=$work/tty image_size=64K
  mkdir -p "$work"
  local conf=$work/$name.conf
  {
    echo "# the station of row $name"
    echo "DEVICES=$sim_link"
    case $file in
      image) echo "FILE=$image" ;;
      missing) echo "FILE=$work/absent.qpk" ;;
    esac
    echo "SPEED=115200"
  } >"$conf"
  if [ "$end" = stop ]; then
    read -ra sim_options <<<"--hold-ms 60000 $*"
    start_sim
  fi
  # systemd's EnvironmentFile=: KEY=value lines into an environment of its own.
  local environment=(PATH=/usr/bin:/bin LANG=C.UTF-8)
  local line
  while IFS= read -r line; do
    [[ $line == \#* || -z $line ]] || environment+=("$line")
  done <"$conf"
  env -i "${environment[@]}" "$program" "$name" >"$work/station.out" 2>"$work/station.err" &
  station_pid=$!
  if [ "$end" = stop ]; then
    expect_opening_frame
    # A receiver that starts is loaded (or fails) and leaves the line; one
    # that does not start keeps it waiting.
    [[ " $* " == *" --start-delay-ms "* ]] || check_sim 30
    kill -TERM "$station_pid"
  fi
  if ! wait_exit "$station_pid" 10; then
    fail "$name: the station still runs"
    return
  fi
  station_pid=
  log "$name: the station ended with $status"
  [ "$status" -eq "$expected" ] || fail "$name: exit status $status, expected $expected"
  case $end in
    stop)
      [[ $successes == *" $status "* ]] || fail "$name: a stop's status $status fails the unit"
      python3 "$root/tests/e2e/check.py" service-events "$work/station.out" "$status" ||
        fail "$name: the JSON events"
      [ -z "$sim_pid" ] || check_sim 0
      ;;
    config)
      [[ $successes != *" $status "* ]] || fail "$name: status $status counts as the unit's success"
      [[ $no_restart == *" $status "* ]] || fail "$name: status $status makes the unit start again"
      grep -qF "/etc/qpkload/$name.conf" "$work/station.err" ||
        fail "$name: stderr does not name the configuration: $(cat "$work/station.err")"
      ;;
  esac
}

result=ok run completed image 0 stop --order random
result=incomplete run failed_unit image "$EXIT_PAST_END" stop --fault past-end
result=incomplete run none_loaded image "$EXIT_STOPPED" stop --start-delay-ms 600000
run no_file unset "$EXIT_CONFIG" config
run missing_file missing "$EXIT_CONFIG" config

if ((failures > 0)); then
  echo "station-service: $failures check(s) failed"
  exit 1
fi
log "station-service: passed"

#!/usr/bin/env bash
# qpkload-station.sh TREE NAME
#
# qpkload loading many receivers at once from one process: several
# receiver_sim processes, each on a pty of its own, some of them rough (one
# falls silent, one hangs up, one is switched on late, one gets its frames in
# pieces), and stations (--repeat) loading receivers in a row on a line, with
# a device plugged in late or taken away, or the file changed on disk. Checks
# each simulator's verdict, qpkload's exit status, what it printed for each
# device (JSON events, log lines, the summary) and that every device that is
# still there has its settings of before.
# A run's files stay in TREE/qpkload-station/NAME until it runs again.
# RECEIVER_SIM, QPKLOAD and QPKLOAD_RUNNER as in qpkload-scenario.sh.
source "$(dirname "$0")/../../scripts/preamble.sh"
source "$root/tests/e2e/lib.sh"
list_scenarios_when_asked "$@"
expect_args 2 2 "qpkload-station.sh TREE NAME" "$@"
use_tree "$1"
name=$2

# ---------------------------------------------------------------- the table
# receiver KIND RESULT UNITS UNAVAILABLE [SIMULATOR OPTION...]: one more
# device, in order.
#   KIND         sim: a simulator on a pty; late: the same, started (and its
#                device made) LATE_S seconds after qpkload; held: a simulator
#                whose device another program holds (flock) for the first
#                LATE_S seconds, as ModemManager holds a new adapter; idle: a
#                simulator whose receiver never starts; file: a regular file,
#                no serial line and no simulator
#   RESULT       the simulator's verdict: ok or incomplete (- for a file)
#   UNITS        the outcomes (JSON names) of the device's finished events,
#                in order, comma-separated; - for none
#   UNAVAILABLE  how many unavailable events the device gets (JSON)
# Further settings:
#   output       json or log
#   repeat       yes: a station, stopped with stop_signal once every simulator
#                but the idle ones has ended and STOP_AFTER_S more have passed
#                (more than a watchdog tick: a line is tried again on each)
#   file         image (the first simulator's; all have the same bytes) or
#                absent (no such file)
#   rewrite      yes: the file is rewritten on disk (other bytes, the same
#                size) once the first device's first unit has ended
#   changed      how many times qpkload says the file changed
#   log          yes: --log LOG, LOG holding an earlier record and a line cut
#                off before the run; its records are checked after it
#   disk         room or full: LOG on a file system of two pages, full but
#                for part of a record, as the run begins; room: the space
#                comes back once every simulator has ended; full: it never
#                does (the records are said unwritten, and the run ends 16);
#                slow: LOG on a file system whose every write and sync takes
#                a second (slow-fs.py), at most SLOW_SYNCS syncs for the lot
readonly LATE_S=2 STOP_AFTER_S=2.5 SLOW_SYNCS=6
kinds=() receivers=() results=() units_of=() unavailable_of=()
receiver() {
  kinds+=("$1") results+=("$2") units_of+=("$3") unavailable_of+=("$4")
  shift 4
  receivers+=("$*")
}
output=json expected_status=0 repeat='' image_size=64K stop_signal=INT file=image rewrite=''
changed=0 log='' disk=''
# serial_flags: yes preloads the serial-flags shim into qpkload, and every
# simulator's USB adapter follows its pty's record (qpkload-scenario.sh).
# timer: the latency_timer a sysfs of the test's own shows for every pty.
# fd_limit: qpkload starts with this soft limit of open descriptors.
serial_flags='' timer='' fd_limit=''
case $name in
  # Every kind of receiver at once; the exit status is the first failing
  # device's in the order given: the silent one's.
  mixed_json | mixed_log)
    output=${name#mixed_}
    expected_status=$EXIT_SILENT
    receiver sim ok completed 0 --order random
    receiver sim ok completed 0 --hold-line-ms 3000 --order random
    receiver sim ok completed 0 --split random --split-gap-ms 40 --retries 0 --answer-timeout-ms 3000
    receiver sim incomplete receiver_silent 0 --fault silence --order random
    receiver sim incomplete port_failed 0 --fault hang-up --order random
    receiver sim ok completed 0 --fault noise --order random
    ;;
  # Two receivers in a row on one line, a station's units, until Ctrl-C. The
  # simulator's end takes the line away while it waits for a third: said once.
  repeat_two)
    repeat=yes
    receiver sim ok completed,completed 1 --units 2 --unit-gap-ms 500 --order random
    ;;
  # A receiver that stops reading, then a fresh one on the line: the close
  # cuts the first one's last answer mid-frame, and the second, switched on
  # afresh, knows nothing of it and hears the opening frame (sent once).
  repeat_after_stall)
    repeat=yes expected_status=$EXIT_SILENT
    receiver sim incomplete receiver_silent,completed 1 --units 2 --fault stall --order random
    ;;
  # A device plugged in after the station began fails no unit: it is not
  # there yet, then loaded, then gone. A line still waiting when the station
  # is stopped (SIGTERM) says nothing of itself.
  repeat_late)
    repeat=yes stop_signal=TERM
    receiver idle incomplete - 0
    receiver late ok completed 2 --order random
    ;;
  # The device goes away while its line waits for a receiver: unavailable,
  # said once, and no unit failed; a station that loaded nothing ends with 15.
  repeat_gone_waiting)
    repeat=yes expected_status=$EXIT_STOPPED
    receiver sim incomplete - 1 --fault hang-up-before-start
    ;;
  # A device that is there and cannot be opened (not a serial line) counts
  # no unit in a station: it is unavailable with its reason, tried again at
  # every tick, and said once. Never opened in the whole run, it still
  # fails the station.
  repeat_not_a_line)
    repeat=yes expected_status=$EXIT_PORT_FAILED
    receiver sim ok completed 1 --order random
    receiver file - - 1
    ;;
  # A device held by another program when the station starts is in use (said
  # once, with the holder), then loads its receiver as the station's unit 1.
  repeat_held)
    repeat=yes
    receiver held ok completed 2 --order random
    ;;
  # The file rewritten on disk between units: the station goes on serving
  # the image it began with, and says so once.
  repeat_file_changed)
    repeat=yes rewrite=yes changed=1
    receiver sim ok completed,completed 1 --units 2 --unit-gap-ms 2000 --order random
    ;;
  # Each unit's end recorded in the log: one loaded, one whose receiver
  # falls silent.
  repeat_log)
    repeat=yes log=yes expected_status=$EXIT_SILENT
    receiver sim ok completed 1 --order random
    receiver sim incomplete receiver_silent 1 --fault silence --order random
    ;;
  # A full disk: the records wait, no line is left cut, and once there is
  # room every one is written, in order.
  repeat_disk_full_then_room)
    repeat=yes log=yes disk=room
    receiver sim ok completed,completed,completed 1 --units 3 --unit-gap-ms 300 --order random
    ;;
  # A disk that stays full: the run says how many records it could not
  # write and ends with 16, the log holds whole lines only.
  repeat_disk_stays_full)
    repeat=yes log=yes disk=full expected_status=16
    receiver sim ok completed,completed 1 --units 2 --unit-gap-ms 300 --order random
    ;;
  # Forty units ending within about a second, on a disk that takes a second
  # for every write and every sync, then SIGTERM (as systemd stops the
  # service): the backlog goes in a few writes and syncs, in order, well
  # within the service's stop time-out.
  repeat_slow_disk)
    repeat=yes log=yes disk=slow stop_signal=TERM image_size=4K
    for ((k = 0; k < 8; k++)); do
      receiver sim ok completed,completed,completed,completed,completed 1 --units 5 --unit-gap-ms 100
    done
    ;;
  # No file: no line is opened, and the run still ends with its summary.
  refused_json | refused_log)
    output=${name#refused_} file=absent expected_status=$EXIT_NO_FILE
    receiver sim incomplete - 0
    receiver sim incomplete - 0
    ;;
  # Two units through a USB adapter that honours low latency: qpkload asks
  # for it at each opening and gives it back at each unit's end.
  repeat_low_latency)
    repeat=yes serial_flags=yes
    receiver sim ok completed,completed 1 --units 2 --unit-gap-ms 500 --order random --adapter ftdi
    ;;
  # Two units on each of two lines whose adapters stay at 16 ms: qpkload says
  # so once for each device in the run, on stderr, the JSON on stdout as ever.
  repeat_slow_adapter)
    repeat=yes timer=16
    receiver sim ok completed,completed 1 --units 2 --unit-gap-ms 500 --order random --adapter ftdi
    receiver sim ok completed,completed 1 --units 2 --unit-gap-ms 500 --order random --adapter ftdi
    ;;
  # More lines than the soft limit of open descriptors lets a program open
  # (each line takes three, and this script's own hold on every device is
  # inherited too): qpkload raises it to the hard limit as it starts.
  many_lines_low_fd_limit)
    fd_limit=40
    for ((k = 0; k < 16; k++)); do
      receiver sim ok completed 0 --order random
    done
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
# A small file system of an earlier run, left mounted by a run cut short.
! mountpoint -q "$base/disk" 2>/dev/null || umount -l "$base/disk"
rm -rf "$base"
mkdir -p "$base"
flags_dir=$base/serial-flags
serial_flags_shim=$tree/tests/common/libpty_serial_flags.so
if [ -n "$serial_flags" ]; then
  require_programs qpkload-station "$serial_flags_shim"
  mkdir -p "$flags_dir"
fi

qpkload_pid='' sim_pids=() all_stamp_pids=''
cleanup() {
  end_processes "$qpkload_pid ${sim_pids[*]}${holder_pids:-}" "$all_stamp_pids"
  if [ -n "$disk" ] && mountpoint -q "$base/disk"; then
    if [ "$disk" = slow ]; then fusermount3 -u "$base/disk"; else umount "$base/disk"; fi
  fi
  [ -z "${slow_fs_pid:-}" ] || wait "$slow_fs_pid" 2>/dev/null || true
  rm -f "$base"/*/*.fifo
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Every device has its folder; a simulator's device is the link to its pty.
devices=()
for k in "${!receivers[@]}"; do
  mkdir -p "$base/receiver$k"
  if [ "${kinds[$k]}" = file ]; then
    devices+=("$base/receiver$k/not-a-line")
    head -c 1024 /dev/zero >"${devices[$k]}"
  else
    devices+=("$base/receiver$k/tty")
  fi
done

# Starts receiver K's simulator, its image in its folder (every one the same
# bytes: one seed), its pty linked at its device's path.
start_receiver() { # K
  local k=$1
  work=$base/receiver$k image=$work/firmware.qpk sim_link=${devices[$k]}
  # Each simulator waits for the line's close until this script lets its
  # end go, after the settings are read.
  read -ra sim_options <<<"--hold-ms 60000 ${receivers[$k]}"
  [ "${kinds[$k]}" != idle ] || sim_options+=(--start-delay-ms 600000)
  [ -z "$serial_flags" ] || sim_options+=(--serial-flags "$flags_dir")
  start_sim
  sim_pids[k]=$sim_pid
  sim_stamp_pids[k]=$stamp_pids
  all_stamp_pids+=" $stamp_pids"
  read_slave_path "$work/sim.out"
  slaves[k]=$slave_path
}

served=''
for k in "${!receivers[@]}"; do
  case ${kinds[$k]} in
    sim | idle | held)
      start_receiver "$k"
      [ -n "$served" ] || served=$image
      ;;
  esac
done
[ -n "$served" ] || {
  echo "qpkload-station: $name has no simulator started first to make the image" >&2
  exit 2
}
[ "$file" != absent ] || served=$base/absent.qpk
# The image as qpkload reads it, before any rewrite: every unit's start
# names its SHA-256.
served_sha=none
[ ! -f "$served" ] || served_sha=$(sha256sum "$served" | cut -d' ' -f1)

# The test's sysfs: each pty's port shows the adapter's latency timer.
if [ -n "$timer" ]; then
  for k in "${!slaves[@]}"; do
    read -r -a numbers <<<"$(stat -L -c '%t %T' "${slaves[$k]}")"
    node=$base/sys/dev/char/$((16#${numbers[0]})):$((16#${numbers[1]}))
    mkdir -p "$node/device"
    echo "$timer" >"$node/device/latency_timer"
  done
fi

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

# A held device's holder: started before qpkload, gone LATE_S seconds later.
holder_pids=''
for k in "${!receivers[@]}"; do
  [ "${kinds[$k]}" = held ] || continue
  flock -x "${slaves[$k]}" sleep "$LATE_S" &
  holder_pids+=" $!"
  for ((i = 0; i < 100; i++)); do
    ! grep -q "FLOCK.* $! " /proc/locks || break
    nap 0.02
  done
done

options=(--device "$(
  IFS=,
  echo "${devices[*]}"
)")
[ -z "$repeat" ] || options+=(--repeat)
[ "$output" != json ] || options+=(--json)
unit_log=$base/units.jsonl
LOG_BEFORE='{"earlier":"record"}
{"cut":'
if [ "$disk" = slow ]; then
  mkdir -p "$base/disk" "$base/disk-backing"
  [ -x /usr/bin/python3 ] && /usr/bin/python3 -c 'import fuse' 2>/dev/null ||
    { echo "qpkload-station: $name needs Debian's python3-fuse (scripts/install-deps.sh)" >&2; exit 1; }
  /usr/bin/python3 "$root/tests/e2e/slow-fs.py" "$base/disk-backing" "$base/disk" 1000 \
    "$base/disk-record" 2>"$base/slow-fs.err" &
  slow_fs_pid=$!
  for ((i = 0; i < 250; i++)); do
    ! mountpoint -q "$base/disk" || break
    nap 0.02
  done
  mountpoint -q "$base/disk" || { echo "qpkload-station: the slow file system did not mount" >&2; exit 1; }
  unit_log=$base/disk/units.jsonl
elif [ -n "$disk" ]; then
  # tmpfs counts whole pages: the log's first page holds the earlier lines
  # and room for part of a record; the filler takes the other.
  mkdir -p "$base/disk"
  mount -t tmpfs -o size=8k,mode=0755 tmpfs "$base/disk" ||
    { echo "qpkload-station: $name needs to mount a tmpfs (root)" >&2; exit 1; }
  unit_log=$base/disk/units.jsonl
  LOG_BEFORE="{\"earlier\":\"$(head -c 3900 /dev/zero | tr '\0' x)\"}
{\"cut\":"
  head -c 4096 /dev/zero >"$base/disk/filler"
fi
readonly LOG_BEFORE
if [ -n "$log" ]; then
  printf '%s' "$LOG_BEFORE" >"$unit_log"
  options+=(--log "$unit_log")
fi
environment=(LC_ALL=C.UTF-8)
[ -z "$serial_flags" ] ||
  environment+=(LD_PRELOAD="$serial_flags_shim" PTY_SERIAL_FLAGS_DIR="$flags_dir")
[ -z "$timer" ] || environment+=(QPKLOAD_SYSFS="$base/sys")
run_qpkload() {
  [ -z "$fd_limit" ] || ulimit -Sn "$fd_limit"
  exec env "${environment[@]}" "${qpkload_run[@]}" "${options[@]}" "$served"
}
run_qpkload >"$base/qpkload.out" 2>"$base/qpkload.err" &
qpkload_pid=$!
run_from=$(date +%s)
log "qpkload ${options[*]} started"

if [ -n "$repeat" ]; then
  if [ -n "$rewrite" ]; then
    work=$base/receiver0
    for ((i = 0; i < 1200; i++)); do
      ! file_has "$work/sim.out" 'receiver_sim: unit=1 ' || break
      nap 0.05
    done
    grep -q 'receiver_sim: unit=1 ' "$work/sim.out" || fail "the first unit never ended"
    # In place, as "cat other.qpk > fw.qpk" does: the same file, the same size.
    head -c "$(stat -c %s "$served")" /dev/urandom >"$base/other.qpk"
    cat "$base/other.qpk" >"$served"
    log "the file rewritten on disk after the first unit"
  fi
  sleep "$LATE_S"
  for k in "${!receivers[@]}"; do
    [ "${kinds[$k]}" != late ] || start_receiver "$k"
  done
  # The simulators end after their units; the station waits for the next
  # receivers until it is stopped.
  for k in "${!receivers[@]}"; do
    case ${kinds[$k]} in
      sim | late | held) wait_exit "${sim_pids[$k]}" 60 || fail "receiver_sim $k did not see its units loaded" ;;
    esac
  done
  if [ "$disk" = room ]; then
    # Every unit ended with no room for its record: none is there yet.
    [ "$(grep -c . "$unit_log")" = 2 ] || fail "records written to a full disk: $(tail -n +3 "$unit_log")"
    rm "$base/disk/filler"
    log "room on the disk again"
  fi
  sleep "$STOP_AFTER_S"
  kill -"$stop_signal" "$qpkload_pid"
  log "SIG$stop_signal to qpkload"
fi
stopped_at=$SECONDS
if wait_exit "$qpkload_pid" 60; then
  log "qpkload ended with status $status, $((SECONDS - stopped_at)) s after the stop"
  [ "$status" -eq "$expected_status" ] || fail "qpkload exit status $status, expected $expected_status"
else
  fail "qpkload still runs"
fi
qpkload_pid=

for k in "${!receivers[@]}"; do
  [ "${kinds[$k]}" != file ] || continue
  fd=${held_fds[$k]:-}
  if [ -n "$fd" ]; then
    if [ "${units_of[$k]}" != port_failed ]; then
      after=$(stty -g <&"$fd" 2>/dev/null) || after=unreadable
      [ "$after" = "${settings_before[$k]}" ] ||
        fail "device $k: settings changed: before ${settings_before[$k]}, after $after"
    fi
    exec {fd}<&-
  fi
  work=$base/receiver$k image=$work/firmware.qpk result=${results[$k]}
  sim_pid=${sim_pids[$k]} stamp_pids=${sim_stamp_pids[$k]}
  # A station's simulator counts the bytes of all its units; one never
  # reached is ended here.
  completed=$(tr ',' '\n' <<<"${units_of[$k]}" | grep -c '^completed$' || true)
  bytes=$(numfmt --from=iec "$image_size")
  wait_s=20
  [ "${units_of[$k]}" != - ] || wait_s=2
  image_size=$((bytes * (completed > 1 ? completed : 1))) check_sim "$wait_s"
  sim_pids[k]=''
done

# Low latency set at each unit's opening and given back at its end, as the
# shim recorded it. The simulator ends after its last unit while the station
# may have opened the line once more: that opening, cut off by the line's
# end, has nothing to give back.
if [ -n "$serial_flags" ]; then
  for k in "${!slaves[@]}"; do
    units=$(tr ',' '\n' <<<"${units_of[$k]}" | grep -c . || true)
    seen=$({ sed -n 's/.* low_latency=\([01]\)$/\1/p' "$flags_dir/pts-${slaves[$k]##*/}" ||
      true; } | paste -sd' ')
    expected=$(for ((u = 0; u < units; u++)); do echo 1 0; done | paste -sd' ')
    log "device $k: the pty's record of low latency: ${seen:-nothing}"
    [ "$seen" = "$expected" ] || [ "$seen" = "$expected 1" ] ||
      fail "device $k: the pty's record of low latency is '$seen', expected '$expected'"
    grep -q 'latency timer 1 ms (low latency asked for)' "$base/receiver$k/sim.err" ||
      fail "device $k: the simulator's adapter never had low latency"
  done
fi

# The notice of a slow adapter: once a run for each device, whatever the
# units; and none without one.
for k in "${!devices[@]}"; do
  count=$(grep -c -F -- "qpkload: ${devices[$k]}: the USB adapter's latency timer stays at" \
    "$base/qpkload.err" || true)
  expected=0
  [ -z "$timer" ] || expected=1
  [ "$count" = "$expected" ] ||
    fail "device $k: the notice of a slow adapter $count times on stderr, expected $expected"
done

# What qpkload said of each device, by the path given.
for k in "${!devices[@]}"; do
  echo "${devices[$k]} ${units_of[$k]} ${unavailable_of[$k]}"
done >"$base/expected"
case $output in
  json)
    python3 "$root/tests/e2e/check.py" station-events "$base/qpkload.out" "$base/expected" \
      "$expected_status" "${repeat:-no}" "$changed" "$served" "$served_sha" || fail "the JSON events"
    if [ "$disk" = slow ]; then
      syncs=$(grep -c '^fsync$' "$base/disk-record" || true)
      log "the slow disk took $(grep -c '^write' "$base/disk-record") writes and $syncs syncs"
      ((syncs <= SLOW_SYNCS)) || fail "$syncs syncs on the slow disk, expected at most $SLOW_SYNCS"
    fi
    if [ "$disk" = full ]; then
      # Nothing but whole lines: what was there, its cut line ended.
      [ "$(cat "$unit_log")" = "$LOG_BEFORE" ] || fail "the log changed on a full disk: $(tail -c 300 "$unit_log")"
      units=$(tr ',' '\n' <<<"${units_of[0]}" | grep -c .)
      grep -qF "qpkload: $units records could not be written to the log $unit_log" "$base/qpkload.err" ||
        fail "stderr does not say $units records could not be written"
    elif [ -n "$log" ]; then
      python3 "$root/tests/e2e/check.py" unit-log "$unit_log" "$LOG_BEFORE" "$base/qpkload.out" \
        "$served" "$served_sha" "$run_from" "$(date +%s)" || fail "the log's records"
    fi
    # Each problem on stderr has its words: none is blank.
    ! grep -qE ': $' "$base/qpkload.err" ||
      fail "a blank problem on stderr: $(grep -E ': $' "$base/qpkload.err" | head -n 3)"
    ;;
  log)
    # Every line names its device; the summary names each device's end.
    for k in "${!devices[@]}"; do
      device=${devices[$k]}
      word=completed
      case ${units_of[$k]} in
        receiver_silent) word='receiver silent \(10\)' ;;
        port_failed) word='device failed \(11\)' ;;
        -) word='file unreadable \(12\)' ;;
      esac
      [ "${units_of[$k]}" = - ] || grep -qF "$device: qpkload: " "$base/qpkload.out" ||
        fail "no progress lines for $device"
      grep -qE "^  $device +$word" "$base/qpkload.out" || fail "the summary does not say $device: $word"
    done
    [ "$name" != mixed_log ] || grep -qF "${devices[3]}: the receiver fell silent" "$base/qpkload.err" ||
      fail "stderr does not name the silent device"
    ! grep -q $'[\r\e]' "$base/qpkload.out" || fail "a carriage return or escape in the log"
    ;;
esac
[ "$(grep -c 'changed on disk' "$base/qpkload.err" || true)" = "$changed" ] ||
  fail "stderr does not say $changed time(s) that the file changed on disk"

if ((failures > 0)); then
  for f in qpkload.out qpkload.err; do
    echo "---- $f (last lines)"
    tail -n 30 "$base/$f"
  done
  echo "scenario $name: $failures check(s) failed"
  exit 1
fi
log "scenario $name: passed"

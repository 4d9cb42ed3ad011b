#!/usr/bin/env bash
# qpkload-scenario.sh TREE NAME
#
# One end-to-end scenario of qpkload: receiver_sim plays
# the receiver on a pty, qpkload loads the image through the pty's slave as
# a user or a script would run it. Checks the simulator's verdict (byte-exact
# image where the load must succeed), qpkload's exit status and what it
# printed, and that the device has the settings it had before qpkload opened
# it. A run's files stay in TREE/qpkload-e2e/NAME until it runs again.
#
# TREE holds both programs; RECEIVER_SIM and QPKLOAD name others, and
# QPKLOAD_RUNNER the command that runs qpkload: an emulator for a build for
# another machine ("qemu-arm -L /usr/arm-linux-gnueabihf
# -E LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib").
source "$(dirname "$0")/../../scripts/preamble.sh"
source "$root/tests/e2e/lib.sh"
list_scenarios_when_asked "$@"
expect_args 2 2 "qpkload-scenario.sh TREE NAME" "$@"
use_tree "$1"
name=$2

# A waiting qpkload sleeps in poll(): a tenth of a percent at most, with
# room for a loaded machine's accounting.
readonly IDLE_CPU_MAX_PERCENT=1
readonly EXIT_USAGE=2

# ---------------------------------------------------------------- the table
# scenario IMAGE RESULT STATUS [SIMULATOR OPTION...]
#   IMAGE   size of the generated image (K and M suffixes)
#   RESULT  the simulator's verdict: ok (exit 0) or incomplete (exit 1)
#   STATUS  qpkload's exit status
# Further settings:
#   answered  blocks the receiver gets before the transfer ends
#   text      a status text qpkload must print (UTF-8)
#   refusal   words qpkload's line on stderr must hold
#   options   qpkload's options before the file
#   file      image (the simulator's), absent (a file that is not there,
#             named absent_name), fifo (a FIFO nobody writes), directory,
#             short (a file whose size says more than it gives: a kernel's
#             attribute file, SHORT_FILE), empty (0 bytes)
#   device    what --device names (default: the simulator's pty)
#   input     qpkload's stdin: none (/dev/null), device (the pty's slave) or
#             closed
#   output    log (stdout a file), terminal (stdout a pty, through script),
#             stopped (a pty whose output is stopped once the transfer has
#             started, until the test resumes it), full (a disk that is full:
#             /dev/full), closed
#   served    the bytes the receiver asks for when the file is larger (sparse)
#   step      what happens besides the transfer:
#     transfer   nothing
#     truncate   the file is cut once qpkload has begun
#     rewrite    the file is rewritten in place (other bytes, the same size)
#                once qpkload has begun
#     silence    the receiver falls silent: the watchdog's time is checked
#     stall      the receiver stops reading: the watchdog's time is checked
#     hang_up    the line goes away: qpkload ends at once
#     interrupt  the receiver never starts: qpkload waits without spending
#                CPU until Ctrl-C (SIGINT); with input or output closed, the
#                standard streams it found closed are the null device
#     signal     the signal named by signal (TERM, QUIT, ...) in the middle
#                of a paced transfer
#     second     a second qpkload on the same device is refused meanwhile
#     held       another program holds the device (holder: flock, or
#                exclusive for TIOCEXCL alone): refused
#     untouched  qpkload must not reach the receiver at all
#   serial_flags  yes: the serial-flags shim is preloaded into qpkload
#             (TIOCGSERIAL and TIOCSSERIAL on the pty as a USB serial driver
#             takes them) and the simulator's adapter follows its record
#   flags_before  set: the pty's record has low latency set before qpkload
#             opens it, as an adapter someone set for good
#   record    the low_latency values the pty's record holds at the end, in
#             order (the shim writes a line for every change qpkload made)
#   timer     the latency_timer a sysfs of the test's own (QPKLOAD_SYSFS)
#             shows for the pty, as ftdi_sio shows its adapter's
#   notice    words qpkload's notice of a slow adapter must hold, once, on
#             stderr; without it, stderr says nothing of a latency timer
answered='' silence_note='' text='' refusal='' options=() file=image absent_name=absent.qpk device='' input=none
output=log served='' step=transfer signal='' holder=flock
serial_flags='' flags_before='' record='' timer='' notice=''
served_sha='' served_path=''
scenario() {
  image_size=$1 result=$2 expected_status=$3
  shift 3
  sim_options=("$@")
}
case $name in
  random_1m) scenario 1M ok 0 --order random; text=$T_SUCCESS ;;
  block_1) scenario 2K ok 0 --block 1 ;;
  block_128) scenario 64K ok 0 --block 128 --order random ;;
  block_255) scenario 64K ok 0 --block 255 --order seq ;;
  # The speed is the line's: the simulator paces at it, qpkload sets it.
  speed_19200) scenario 16K ok 0 --baud 19200 --order random; options=(--speed 19200) ;;
  # A file past 4 GiB (sparse) is taken and shown at its size.
  sparse_5g)
    scenario 64K ok 0 --sparse-size 5G --order random
    served=65536 text='qpkload: transfer started, 5.0 GiB'
    ;;
  terminal) scenario 256K ok 0 --baud 115200 --order random; output=terminal ;;
  noise) scenario 64K ok 0 --fault noise --order random ;;
  bad_checksum) scenario 64K ok 0 --fault bad-checksum --order random ;;
  unknown_code) scenario 64K ok 0 --fault unknown-code --order random ;;
  past_end) scenario 64K incomplete $EXIT_PAST_END --fault past-end; answered=129 text=$T_SIZE_OVER ;;
  # What a load serves was read as it began: a file cut or rewritten on disk
  # meanwhile changes nothing the receiver gets.
  short_file) scenario 64K ok 0 --start-delay-ms 2000; step=truncate answered=64 ;;
  rewritten) scenario 256K ok 0 --start-delay-ms 2000 --order random; step=rewrite ;;
  # A file that gives fewer bytes than its size says: a block past them
  # cannot be read.
  short_read)
    scenario 4K incomplete $EXIT_READ_FAILED
    file=short answered=0 text=$T_READ_FAIL
    ;;
  silence)
    scenario 64K incomplete $EXIT_SILENT --fault silence --hold-ms 10000 --order random
    step=silence answered=129 text=$T_EXTERNAL
    ;;
  silence_at_start)
    scenario 64K incomplete $EXIT_SILENT --fault silence --fault-at 0 --hold-ms 10000
    step=silence answered=0 text=$T_EXTERNAL
    ;;
  # Rough lines: frames in random pieces and byte by byte, without resends.
  split_random)
    scenario 32K ok 0 --split random --split-gap-ms 40 --order random --retries 0 --answer-timeout-ms 3000
    ;;
  split_bytes)
    scenario 8K ok 0 --split bytes --fault noise --block 64 --retries 0 --answer-timeout-ms 3000
    ;;
  # The device as a terminal program left it (XON/XOFF, CR/NL mapping, echo).
  cooked_port)
    scenario 64K ok 0 --port cooked --order random --retries 0 --answer-timeout-ms 3000
    ;;
  stall)
    scenario 64K incomplete $EXIT_SILENT --fault stall --hold-ms 20000
    step=stall answered=129 text=$T_EXTERNAL
    ;;
  # A receiver switched off holds its handshake line: the opening frame
  # waits 3 s for the line, and goes out whole.
  held_line) scenario 256K ok 0 --hold-line-ms 3000 --order random ;;
  # At 19200 baud a write has a bound, and the held opening frame's runs
  # out: it never went out, so a watchdog tick writes it again once the line
  # takes it, and only then.
  held_line_19200)
    scenario 16K ok 0 --baud 19200 --hold-line-ms 3000 --order random
    options=(--speed 19200)
    ;;
  # 400 requests at once, then nothing read for 3 s: every answer waits.
  pause) scenario 1M ok 0 --fault pause --fault-at 50 --order random ;;
  # Completions in noise before START, also while the line is held, are
  # nobody's: the load goes on to the receiver's own.
  early_complete) scenario 256K ok 0 --fault early-complete --flood-ms 2500 --hold-line-ms 3000 ;;
  # The receiver falls silent while the terminal's output is stopped
  # (Ctrl-S): the watchdog still ends the load and frees the line.
  stopped_output)
    scenario 64K incomplete $EXIT_SILENT --fault silence --fault-at 40 --hold-ms 10000 --baud 115200
    step=silence output=stopped answered=40 text=$T_EXTERNAL
    ;;
  # A receiver switched off mid-frame after five blocks: a stray byte, half
  # a sync, a request's header without its body. The watchdog still ends the
  # load although the frame reader waits inside a frame.
  cut_byte | cut_sync | cut_header)
    scenario 64K incomplete $EXIT_SILENT --fault "${name/_/-}" --fault-at 5 --order random
    step=silence answered=5 text=$T_EXTERNAL silence_note='then nothing more'
    ;;
  # A stray byte before START, then Ctrl-C while the reader waits inside it.
  stray_stop)
    scenario 64K incomplete $EXIT_STOPPED --fault stray-before-start --start-delay-ms 600000
    step=interrupt text=$T_WAITING
    ;;
  hang_up)
    scenario 64K incomplete $EXIT_PORT_FAILED --fault hang-up --order random
    step=hang_up answered=129 text=$T_EXTERNAL
    ;;
  # Before START no receiver has started: a port that failed, no receiver's
  # "External Error Occurred!".
  hang_up_waiting)
    scenario 64K incomplete $EXIT_PORT_FAILED --fault hang-up-before-start
    step=hang_up answered=0 text=$T_INIT_FAILED
    ;;
  interrupt)
    scenario 64K incomplete $EXIT_STOPPED --start-delay-ms 600000
    step=interrupt text=$T_WAITING
    ;;
  closed_streams)
    scenario 64K incomplete $EXIT_STOPPED --start-delay-ms 600000
    step=interrupt input=closed output=closed
    ;;
  # JSON events to a full disk: the load goes on, and stderr says once that
  # they are lost.
  full_output) scenario 64K ok 0 --order random; options=(--json) output=full ;;
  terminate) scenario 1M incomplete $EXIT_STOPPED --baud 115200 --order random; step=signal signal=TERM ;;
  quit) scenario 1M incomplete $EXIT_STOPPED --baud 115200 --order random; step=signal signal=QUIT ;;
  user_signal) scenario 1M incomplete $EXIT_STOPPED --baud 115200 --order random; step=signal signal=USR1 ;;
  second_instance) scenario 64K ok 0 --start-delay-ms 1500; step=second ;;
  held_by_other)
    scenario 64K incomplete $EXIT_PORT_FAILED
    step=held text=$T_INIT_FAILED refusal='is in use by another program (pid '
    ;;
  held_exclusive)
    scenario 64K incomplete $EXIT_PORT_FAILED
    step=held holder=exclusive text=$T_INIT_FAILED
    refusal='is marked for exclusive use (TIOCEXCL) by a program that could not be identified'
    ;;
  # The user's own terminal is never taken for the receiver's line.
  own_stdin)
    scenario 64K incomplete $EXIT_PORT_FAILED
    input=device step=untouched text=$T_INIT_FAILED refusal="is qpkload's own standard input"
    ;;
  own_terminal)
    scenario 64K incomplete $EXIT_PORT_FAILED
    device=/dev/tty output=terminal step=untouched text=$T_INIT_FAILED
    refusal='/dev/tty is the terminal qpkload runs in'
    ;;
  missing_file)
    scenario 64K incomplete $EXIT_NO_FILE
    file=absent step=untouched text=$T_CHOOSE_FILE
    ;;
  # Without --repeat, a device that is not there fails the load at once.
  missing_device)
    scenario 64K incomplete $EXIT_PORT_FAILED
    device=absent step=untouched text=$T_INIT_FAILED refusal='does not exist'
    ;;
  # A name shows what a terminal would act on as text.
  odd_name)
    scenario 64K incomplete $EXIT_NO_FILE
    file=absent absent_name=$'fw\e[31m\nred.qpk' step=untouched text=$T_CHOOSE_FILE
    refusal='fw\x1b[31m\nred.qpk: No such file'
    ;;
  # Nobody writes the FIFO: opening it must not wait for a writer.
  fifo_file)
    scenario 64K incomplete $EXIT_NO_FILE
    file=fifo step=untouched text=$T_CHOOSE_FILE refusal='it is a FIFO'
    ;;
  directory_file)
    scenario 64K incomplete $EXIT_NO_FILE
    file=directory step=untouched text=$T_CHOOSE_FILE refusal='it is a directory'
    ;;
  # An empty file is no image: refused at the start, not served to every
  # receiver as a block past its end.
  empty_file)
    scenario 64K incomplete $EXIT_NO_FILE
    file=empty step=untouched text=$T_CHOOSE_FILE refusal='it is empty (0 bytes)'
    ;;
  bad_speed) scenario 64K incomplete $EXIT_USAGE; options=(--speed 9600) step=untouched ;;
  # A log that cannot be opened: nothing is loaded without its records.
  bad_log)
    scenario 64K incomplete $EXIT_USAGE
    options=(--log /) step=untouched refusal='cannot open the log /: Is a directory'
    ;;
  # A USB adapter with a 16 ms latency timer that honours low latency:
  # qpkload asks for it as it opens the device and gives it back on every
  # way out; the adapter's timer is 1 ms meanwhile.
  # (sysfs shows the timer at 1 ms, as ftdi_sio does while low latency is set.)
  low_latency)
    scenario 256K ok 0 --adapter ftdi --baud 115200 --order random
    serial_flags=yes record='1 0' timer=1
    ;;
  low_latency_silence)
    scenario 64K incomplete $EXIT_SILENT --adapter ftdi --fault silence --hold-ms 10000 --order random
    serial_flags=yes record='1 0' step=silence answered=129 text=$T_EXTERNAL
    ;;
  low_latency_interrupt)
    scenario 64K incomplete $EXIT_STOPPED --adapter ftdi --start-delay-ms 600000
    serial_flags=yes record='1 0' step=interrupt text=$T_WAITING
    ;;
  low_latency_terminate)
    scenario 1M incomplete $EXIT_STOPPED --adapter ftdi --baud 115200 --order random
    serial_flags=yes record='1 0' step=signal signal=TERM
    ;;
  # A device that went away has nothing left to give back.
  low_latency_hang_up)
    scenario 64K incomplete $EXIT_PORT_FAILED --adapter ftdi --fault hang-up --order random
    serial_flags=yes record='1' step=hang_up answered=129 text=$T_EXTERNAL
    ;;
  # Low latency set for good before: qpkload leaves it so.
  low_latency_already)
    scenario 64K ok 0 --adapter ftdi --order random
    serial_flags=yes flags_before=set record='1'
    ;;
  # Without the shim the pty refuses TIOCSSERIAL, as a UART does: the load
  # goes through the adapter's 16 ms timer, and nothing is said.
  adapter_no_low_latency) scenario 64K ok 0 --adapter ftdi --order random ;;
  # An adapter whose timer stays at 16 ms after qpkload asked for low latency
  # (here: the pty refuses it, and the test's sysfs shows 16): qpkload says
  # so once on stderr, what it costs and how to set it for good, and loads.
  slow_adapter)
    scenario 64K ok 0 --adapter ftdi --order random
    timer=16 notice="the USB adapter's latency timer stays at 16 ms"
    ;;
  slow_adapter_quiet) scenario 64K ok 0 --adapter ftdi --order random; timer=16 options=(--quiet) ;;
  *)
    echo "qpkload-scenario: unknown scenario $name" >&2
    exit 2
    ;;
esac

# ---------------------------------------------------------------- the bed
sim_exe=${RECEIVER_SIM:-$tree/sim/receiver_sim}
qpkload=${QPKLOAD:-$tree/qpkload/qpkload}
serial_flags_shim=$tree/tests/common/libpty_serial_flags.so
require_programs qpkload-scenario "$sim_exe" "$qpkload"
read -ra qpkload_run <<<"${QPKLOAD_RUNNER:-}"
qpkload_run+=("$qpkload")
work=$tree/qpkload-e2e/$name
rm -rf "$work"
mkdir -p "$work"
image=$work/firmware.qpk
sim_link=$work/tty
[ -n "$device" ] || device=$sim_link
[ "$device" != absent ] || device=$work/absent-tty
# A kernel attribute file: its size says a page, it gives a few bytes.
readonly SHORT_FILE=/sys/devices/system/cpu/online
if [ "$file" = short ] && ! [ "$(stat -c %s "$SHORT_FILE")" -gt "$(wc -c <"$SHORT_FILE")" ]; then
  echo "qpkload-scenario: $SHORT_FILE does not give fewer bytes than its size here" >&2
  exit 1
fi
flags_dir=$work/serial-flags
if [ -n "$serial_flags" ]; then
  [ -f "$serial_flags_shim" ] || { echo "qpkload-scenario: $serial_flags_shim is missing" >&2; exit 1; }
  mkdir -p "$flags_dir"
  sim_options+=(--serial-flags "$flags_dir")
fi

qpkload_pid='' sim_pid='' stamp_pids='' holder_pid=''
cleanup() {
  end_processes "$qpkload_pid $sim_pid $holder_pid" "$stamp_pids"
  rm -f "$work"/*.fifo
}
trap cleanup EXIT
trap 'exit 1' INT TERM

slave() {
  read_slave_path "$work/sim.out"
  echo "$slave_path"
}

# The device's settings as a program finds them. This scenario keeps the
# slave open through descriptor 7 while qpkload runs: a pty forgets its
# settings when its last user closes it, and they are read through it after.
hold_device() {
  exec 7<"$(slave)"
  settings_before=$(stty -g <&7)
}
check_device_restored() {
  local after
  if ! after=$(stty -g <&7 2>/dev/null); then
    fail "the device's settings cannot be read after qpkload"
  elif [ "$after" != "$settings_before" ]; then
    fail "qpkload left the device's settings changed: before $settings_before, after $after"
  else
    log "the device has its settings of before"
  fi
  exec 7<&-
}

# (A UTF-8 locale, as a user's terminal has.)
start_qpkload() { # [ARGUMENT...]
  local path=$image
  case $file in
    absent) path=$work/$absent_name ;;
    fifo)
      path=$work/firmware-fifo.qpk
      mkfifo "$path"
      ;;
    directory)
      path=$work/folder.qpk
      mkdir "$path"
      ;;
    short) path=$SHORT_FILE ;;
    empty)
      path=$work/empty.qpk
      : >"$path"
      ;;
  esac
  # What a receiver can ask for (the first 16 MiB + 254 bytes), as the file
  # holds it before qpkload reads it: the image its start line must name.
  if [ -f "$path" ]; then
    served_sha=$(head -c $((0xFFFFFF + 255)) "$path" | sha256sum | cut -d' ' -f1)
    served_path=$path
  fi
  local stdin=/dev/null
  [ "$input" != device ] || stdin=$(slave)
  local command=("${qpkload_run[@]}" --device "$device" "${options[@]}" "$@" "$path")
  local environment=()
  [ -z "$serial_flags" ] ||
    environment+=(LD_PRELOAD="$serial_flags_shim" PTY_SERIAL_FLAGS_DIR="$flags_dir")
  [ -z "$timer" ] || environment+=(QPKLOAD_SYSFS="$work/sys")
  [ ${#environment[@]} -eq 0 ] || command=(env "${environment[@]}" "${command[@]}")
  case $output in
    terminal)
      # script gives qpkload a pty for stdin and stdout, and makes it the
      # controlling terminal, as a user's terminal is; stderr stays apart.
      LC_ALL=C.UTF-8 script -qefc \
        "stty cols 100; exec $(printf '%q ' "${command[@]}") 2>$(printf '%q' "$work/qpkload.err")" \
        "$work/typescript" </dev/null >/dev/null 2>"$work/script.err" 7<&- 8<&- &
      ;;
    stopped)
      LC_ALL=C.UTF-8 python3 "$root/tests/e2e/stopped-terminal.py" --stop-after "$T_STARTED" \
        --transcript "$work/typescript" -- "${command[@]}" \
        <"$stdin" >"$work/terminal.log" 2>"$work/qpkload.err" 7<&- 8<&- &
      ;;
    full)
      LC_ALL=C.UTF-8 "${command[@]}" <"$stdin" >/dev/full 2>"$work/qpkload.err" 7<&- 8<&- &
      ;;
    closed)
      # stdout closed, and stdin too when asked: nothing else of the test's
      # takes their numbers.
      if [ "$input" = closed ]; then
        LC_ALL=C.UTF-8 "${command[@]}" <&- >&- 2>"$work/qpkload.err" 7<&- 8<&- &
      else
        LC_ALL=C.UTF-8 "${command[@]}" <"$stdin" >&- 2>"$work/qpkload.err" 7<&- 8<&- &
      fi
      ;;
    *)
      LC_ALL=C.UTF-8 "${command[@]}" <"$stdin" >"$work/qpkload.out" 2>"$work/qpkload.err" 7<&- 8<&- &
      ;;
  esac
  qpkload_pid=$!
  log "qpkload ${options[*]} started"
}

# What qpkload printed: the status text of the run, and on a failure the
# reason on stderr. Nothing on stderr moves the cursor or colours.
check_output() {
  local out=$work/qpkload.out
  [ "$output" = log ] || out=$work/typescript
  if [[ " ${options[*]} " == *" --quiet "* ]]; then
    # Nothing but errors, and a good load has none.
    [ ! -s "$out" ] || fail "qpkload --quiet printed: $(head -n3 "$out")"
    [ "$expected_status" -ne 0 ] || [ ! -s "$work/qpkload.err" ] ||
      fail "qpkload --quiet wrote to stderr: $(cat "$work/qpkload.err")"
    return
  fi
  if [ -n "$text" ]; then
    grep -qF -- "${text%"${text##*[! ]}"}" "$out" || fail "qpkload did not print \"$text\""
  fi
  if [ -n "$refusal" ]; then
    grep -qF -- "$refusal" "$work/qpkload.err" || fail "stderr does not say \"$refusal\""
  fi
  ! grep -q $'\e' "$work/qpkload.err" || fail "an escape character on stderr"
  if [ "$output" = full ]; then
    local lost
    lost=$(grep -c '^qpkload: output to stdout is being lost: No space left on device$' "$work/qpkload.err" || true)
    [ "$lost" = 1 ] || fail "stderr says $lost times that the output is lost: $(cat "$work/qpkload.err")"
    [ "$(wc -l <"$work/qpkload.err")" = 1 ] || fail "more on stderr: $(cat "$work/qpkload.err")"
    return
  fi
  if [ "$expected_status" -eq 0 ]; then
    grep -qF -- "${T_SUCCESS%   }" "$out" || fail "qpkload did not print the success text"
    if [ -z "$notice" ]; then
      [ ! -s "$work/qpkload.err" ] || fail "qpkload wrote to stderr: $(cat "$work/qpkload.err")"
    fi
  else
    [ -s "$work/qpkload.err" ] || fail "qpkload ended with $expected_status without a word on stderr"
    log "stderr: $(head -n1 "$work/qpkload.err")"
  fi
  case $output in
    closed) ;;
    log)
      ! grep -q $'\r' "$out" || fail "a carriage return in the log"
      ! grep -q $'\e' "$out" || fail "an escape character in the log"
      [ "$result" != ok ] || grep -q '^qpkload: 100% ' "$out" || fail "no end line in the log"
      # The start line names the file and the SHA-256 of the bytes served,
      # those the load began with, whatever became of the file after.
      if [ "$result" = ok ]; then
        local start
        start=$(grep '^qpkload: transfer started, ' "$out" || true)
        [[ $start == *" of $served_path (sha256 $served_sha)" ]] ||
          fail "the start line \"$start\" does not name $served_path with sha256 $served_sha"
      fi
      ;;
    *)
      # The live line is redrawn in place and ends with the load.
      [ "$step" = untouched ] || grep -q $'\r\[#* *\]' "$out" || fail "no live progress line on the terminal"
      [ "$result" != ok ] || grep -q $'\[#*\] 100%' "$out" || fail "the live line never reached 100%"
      ;;
  esac
}

# The pty's record of its serial flags (sim/SerialFlagsRecord.h).
flags_record() { echo "$flags_dir/pts-$(slave | sed 's|.*/||')"; }

# Before qpkload: the record says low latency is set, and the test's sysfs
# shows the adapter's latency timer.
prepare_adapter() {
  [ "$flags_before" != set ] || echo 'flags=0x00002000 low_latency=1' >"$(flags_record)"
  if [ -n "$timer" ]; then
    local numbers node
    read -r -a numbers <<<"$(stat -L -c '%t %T' "$(slave)")"
    node=$work/sys/dev/char/$((16#${numbers[0]})):$((16#${numbers[1]}))
    mkdir -p "$node/device"
    echo "$timer" >"$node/device/latency_timer"
  fi
}

# What qpkload did with low latency, as the shim recorded it and the
# simulator's adapter followed it; and its notice of a slow adapter.
check_adapter() {
  if [ -n "$serial_flags" ]; then
    local seen
    seen=$({ sed -n 's/.* low_latency=\([01]\)$/\1/p' "$(flags_record)" 2>/dev/null || true; } | paste -sd' ')
    log "the pty's record of low latency: ${seen:-nothing}"
    [ "$seen" = "$record" ] || fail "the pty's record of low latency is '$seen', expected '$record'"
    if [ "$step" != interrupt ]; then
      grep -q 'latency timer 1 ms (low latency asked for)' "$work/sim.err" ||
        fail "the simulator's adapter never had low latency"
    fi
  elif grep -q 'latency timer' "$work/sim.err"; then
    fail "the adapter's timer changed without the shim: $(grep 'latency timer' "$work/sim.err")"
  fi
  if [ -n "$notice" ]; then
    local count
    count=$(grep -c -F -- "$notice" "$work/qpkload.err" || true)
    [ "$count" = 1 ] || fail "stderr holds \"$notice\" $count times, expected once"
  elif grep -qi 'latency timer' "$work/qpkload.err"; then
    fail "qpkload spoke of a latency timer: $(grep -i 'latency timer' "$work/qpkload.err")"
  fi
}

seconds_since() { # EPOCHREALTIME_STAMP
  awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%d", (b - a) * 1000 }'
}

# The verdict, with the last lines of every log when a check failed.
finish() {
  if ((failures > 0)); then
    for f in sim.out sim.err qpkload.out qpkload.err terminal.log; do
      [ ! -f "$work/$f" ] || { echo "---- $f (last lines)"; tail -n 20 "$work/$f"; }
    done
    echo "scenario $name: $failures check(s) failed"
    exit 1
  fi
  log "scenario $name: passed"
  exit 0
}

# ---------------------------------------------------------------- the runs
start_sim
prepare_adapter
if [ "$step" = untouched ]; then
  hold_device
  start_qpkload
  expect_qpkload_exit 5 "a load that cannot start"
  sim_holds_slave || fail "qpkload opened the device"
  check_device_restored
  check_output
  check_sim 0
  grep -q "stopped by a signal" "$work/sim.err" || fail "receiver_sim ended before it was stopped"
  [ "$(summary time)" = 0.000s ] || fail "receiver_sim sent START"
  finish
fi

# Where the time to the line's close is measured, the simulator must see the
# close as it happens: no descriptor of the test's may keep the line open.
case $step in
  silence | stall | hang_up) ;;
  *) hold_device ;;
esac
case $step in
  held)
    if [ "$holder" = flock ]; then
      # This script holds the device's lock, as picocom would.
      exec 8<"$(slave)"
      flock --nonblock 8 || fail "cannot lock the device for the test"
    else
      # A program that marks the device exclusive and takes no lock.
      python3 -c '
import fcntl, os, sys, termios, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
fcntl.ioctl(fd, termios.TIOCEXCL)
print("held", flush=True)
time.sleep(600)' "$(slave)" >"$work/holder.out" 7<&- &
      holder_pid=$!
      for ((i = 0; i < 100; i++)); do
        ! file_has "$work/holder.out" held || break
        nap 0.05
      done
      grep -q held "$work/holder.out" || fail "the holder did not mark the device exclusive"
    fi
    start_qpkload
    expect_qpkload_exit 5 "a device another program holds"
    exec 8<&-
    ;;
  second)
    start_qpkload
    expect_opening_frame
    local_out=$work/second.out
    second_status=0
    LC_ALL=C.UTF-8 timeout 5 "${qpkload_run[@]}" --device "$device" "$image" >"$local_out" \
      2>"$work/second.err" 7<&- || second_status=$?
    log "a second qpkload on the device: status $second_status, $(cat "$work/second.err")"
    [ "$second_status" -eq "$EXIT_PORT_FAILED" ] || fail "the second qpkload ended with $second_status"
    grep -q 'in use' "$work/second.err" || fail "the refusal does not say the device is in use"
    expect_qpkload_exit 30 "the end of the transfer"
    ;;
  interrupt)
    start_qpkload
    expect_opening_frame
    nap 0.5
    check_cpu "$qpkload_pid" qpkload 2 "it waits for the receiver" "$IDLE_CPU_MAX_PERCENT"
    for fd in 0 1; do
      case $fd$input$output in 0closed* | 1*closed)
        stream=$(readlink "/proc/$qpkload_pid/fd/$fd" || echo closed)
        log "qpkload's descriptor $fd: $stream"
        [ "$stream" = /dev/null ] || fail "qpkload's descriptor $fd, closed at its start, is $stream"
        ;;
      esac
    done
    kill -INT "$qpkload_pid"
    expect_qpkload_exit 3 "Ctrl-C"
    ;;
  signal)
    start_qpkload
    sleep 3
    kill -"$signal" "$qpkload_pid"
    expect_qpkload_exit 3 "SIG$signal"
    ;;
  truncate | rewrite)
    start_qpkload
    expect_opening_frame
    if [ "$step" = truncate ]; then
      truncate_image
    else
      head -c "$(stat -c %s "$image")" /dev/urandom >"$work/other.qpk"
      cat "$work/other.qpk" >"$image" # in place, as "cat other.qpk > fw.qpk"
      log "the image rewritten in place"
    fi
    expect_qpkload_exit 30 "the end of the transfer"
    ;;
  silence)
    start_qpkload
    if [ "$output" = stopped ]; then
      # The load must end, and the line be closed, while nothing qpkload
      # writes reaches the terminal; only then does the terminal take output.
      while kill -0 "$sim_pid" 2>/dev/null && kill -0 "$qpkload_pid" 2>/dev/null; do
        nap 0.05
      done
      grep -q 'output stopped' "$work/terminal.log" || fail "the terminal's output was never stopped"
      if kill -0 "$qpkload_pid" 2>/dev/null; then
        log "the line is closed; qpkload waits for its terminal"
        kill -USR1 "$qpkload_pid" # output resumed
      else
        fail "qpkload ended while its terminal took no output"
      fi
      expect_qpkload_exit 5 "its terminal took output again"
    else
      while kill -0 "$qpkload_pid" 2>/dev/null && kill -0 "$sim_pid" 2>/dev/null; do
        nap 0.05
      done
      expect_qpkload_exit 15 "the end of the transfer"
    fi
    ;;
  hang_up)
    start_qpkload
    wait_sim_note "fault hang-up" 20
    gone_at=$EPOCHREALTIME
    expect_qpkload_exit 5 "the line went away"
    took=$(seconds_since "$gone_at")
    log "qpkload ended $took ms after the line went away"
    ((took < 1000)) || fail "qpkload took $took ms to end after the line went away"
    ;;
  *)
    start_qpkload
    while kill -0 "$qpkload_pid" 2>/dev/null && kill -0 "$sim_pid" 2>/dev/null; do
      nap 0.05
    done
    expect_qpkload_exit 15 "the end of the transfer"
    ;;
esac
case $step in
  silence | stall | hang_up) ;;
  *) check_device_restored ;;
esac
check_output
check_adapter

case $step in
  held)
    check_sim 0
    [ "$(summary time)" = 0.000s ] || fail "receiver_sim sent START"
    ;;
  interrupt)
    # The simulator waits for START to be due until it is stopped.
    check_sim 0
    grep -q "stopped by a signal" "$work/sim.err" || fail "receiver_sim ended before it was stopped"
    [ "$(summary time)" = 0.000s ] || fail "receiver_sim sent START"
    ;;
  signal)
    check_sim 5
    [ "$(summary blocks)" -gt 0 ] || fail "SIG$signal came before the transfer"
    ;;
  silence)
    check_sim
    check_silence
    ;;
  stall)
    check_sim
    check_closed_after "$answered"
    check_stall
    ;;
  *)
    if [ -n "$served" ]; then
      # The simulator's verdict is on what it asked for: the file's start.
      head -c "$served" "$image" >"$work/served.qpk"
      image=$work/served.qpk check_sim
    else
      check_sim
    fi
    [ "$result" = ok ] || check_closed_after "$answered"
    ;;
esac

finish

#!/usr/bin/env bash
# scenario.sh BUILD_TREE NAME
#
# One end-to-end scenario: receiver_sim plays the receiver on the pty behind
# COM1 of the tree's Wine prefix, loader.exe runs in that prefix on $DISPLAY,
# and loader_probe.exe reads and presses its window from outside. Checks the
# simulator's verdict (byte-exact image where the load must succeed), the
# loader's final status text (interactive runs) and its exit status.
#
# auto:        loader.exe FILE; the end of the transfer ends the process, its
#              exit status telling how the load ended.
# interactive: loader.exe alone; Browse to the file, Load, read the final
#              text, then Stop and Exit (status 0).
#
# The prefix's server must be running (scripts/wine-prefix.sh TREE start).
# LOADER_MODEM_LINES=1 runs the loader with the modem-line shim. A run's
# files stay in BUILD_TREE/e2e-work/ until the same scenario runs again.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ $# -ne 2 ]; then
  echo "usage: scenario.sh BUILD_TREE NAME" >&2
  exit 2
fi
tree=$(cd "$1" && pwd)
name=$2
source "$root/scripts/wine-env.sh" "$tree"
source "$root/scripts/process-cpu.sh"

# Status texts of the loader's window.
readonly T_WAITING='Cihaz Bekleniyor.Cihazı Tekrar Açın! .'
readonly T_STARTED='YÜKLEME İŞLEMİ BAŞLADI..'
readonly T_SUCCESS='YÜKLEME BAŞARILI!!!   '
readonly T_SIZE_OVER='Error : File size is over.'
readonly T_READ_FAIL='Error : Reading is fail.'
readonly T_EXTERNAL='External Error Occurred!'
readonly T_INIT_FAILED='Initializing Failed!'
readonly T_CHOOSE_FILE='LÜTFEN YAZILIM DOSYASI SEÇ!'
# Control ids of the main window.
readonly ID_LOAD=1000 ID_STATUS=1001 ID_STOP_EXIT=1010 ID_FILENAME=1005

# The loader's watchdog: a 1600 ms timer; the fourth tick after the
# receiver's last frame ends the transfer, so more than 4.8 s and at most
# 6.4 s after that frame.
readonly WATCHDOG_MIN_MS=4800 WATCHDOG_MAX_MS=6400
# On top of 6.4 s: the line's close reaching the simulator and scheduling on
# a loaded machine.
readonly WATCHDOG_SLACK_MS=250
# A write the line does not take fails after 1 s; the writes after it fail at
# once for a second, then one waits out the bound again.
readonly WRITE_BOUND_MS=1000
# Exit statuses of loader.exe in auto mode.
readonly EXIT_COMPLETED=0 EXIT_SILENT=10 EXIT_NO_FILE=12 EXIT_READ_FAILED=13
readonly EXIT_PAST_END=14 EXIT_STOPPED=15
# CPU of loader.exe while it waits on a line that hung up: a spinning thread
# takes a whole core, a watcher that polls the line several percent; one that
# waits in a read well under one.
readonly IDLE_CPU_MAX_PERCENT=3

# ---------------------------------------------------------------- the table
# scenario MODE IMAGE RESULT TEXT [SIMULATOR OPTION...]
#   MODE    auto | interactive
#   IMAGE   size of the generated image (K and M suffixes)
#   RESULT  the simulator's verdict: ok (exit 0) or incomplete (exit 1)
#   TEXT    the final status text, read in interactive runs
# Further settings:
#   port      0 = COM1, 1 = COM2
#   press     message: BM_CLICK on Load; mouse: a real click through xdotool
#   argument  the file chosen: image; absent (a file that is not there);
#             none (Load with an empty file name box)
#   choose    how an interactive run chooses the image: browse (the file
#             dialog) or drop (dragged onto the window as a file manager does)
#   names     plain, or foreign: the image's folder and name carry Turkish
#             letters and letters of other languages (Cyrillic, Polish,
#             Greek, Chinese), outside the program's code page
#   watch     yes: the status and the progress bar are read during the transfer
#   answered  blocks the receiver gets before the transfer ends
#   status    the exit status of loader.exe (auto mode; 0 interactive)
#   step      what happens besides the transfer:
#     transfer   nothing
#     truncate   the file is cut once the loader has taken its size
#     silence    the receiver falls silent: the watchdog's time is checked
#     waiting    the receiver never starts; Stop and Exit ends the wait
#     untouched  the loader must not reach the receiver at all
#     stall      the receiver stops reading: the watchdog's time is checked
#     stop_held  the receiver stops reading; Stop and Exit while a write is held
#     hang_up    the line goes away: the watchdog's time and the loader's CPU
#                are checked
#     hang_up_waiting  the line goes away before START: the loader waits on,
#                with its window answering and no CPU spent, until Stop and Exit
port=0 press=message step=transfer answered='' argument=image watch='' status=$EXIT_COMPLETED
choose=browse names=plain
scenario() {
  mode=$1 image_size=$2 result=$3 final_text=$4
  shift 4
  sim_options=("$@")
}
case $name in
  random_1m) scenario auto 1M ok "$T_SUCCESS" --order random; watch=yes ;;
  block_1) scenario auto 2K ok "$T_SUCCESS" --block 1 ;;
  block_128) scenario interactive 64K ok "$T_SUCCESS" --block 128 --order random; press=mouse ;;
  block_255) scenario auto 64K ok "$T_SUCCESS" --block 255 --order seq ;;
  noise) scenario interactive 64K ok "$T_SUCCESS" --fault noise --order random ;;
  bad_checksum) scenario interactive 64K ok "$T_SUCCESS" --fault bad-checksum --order random ;;
  unknown_code) scenario interactive 64K ok "$T_SUCCESS" --fault unknown-code --order random ;;
  # The request past the end comes at block 129 of 258 (the default index).
  past_end) scenario interactive 64K incomplete "$T_SIZE_OVER" --fault past-end; answered=129 ;;
  past_end_auto)
    scenario auto 64K incomplete "$T_SIZE_OVER" --fault past-end
    answered=129 status=$EXIT_PAST_END
    ;;
  # The file loses all but its first 64 blocks once the loader has its size.
  short_file) scenario interactive 64K incomplete "$T_READ_FAIL"; step=truncate answered=64 ;;
  short_file_auto)
    # START waits until the file on disk has been cut.
    scenario auto 64K incomplete "$T_READ_FAIL" --start-delay-ms 3000
    step=truncate answered=64 status=$EXIT_READ_FAILED
    ;;
  # Silence after block 129: measured from the simulator's note after the
  # last answer to its end, when the line closed.
  silence)
    scenario interactive 64K incomplete "$T_EXTERNAL" --fault silence --hold-ms 10000 --order random
    step=silence answered=129
    ;;
  # Silence right after START: measured by the simulator's own clock.
  silence_auto)
    scenario auto 64K incomplete "$T_EXTERNAL" --fault silence --fault-at 0 --hold-ms 10000
    step=silence answered=0 status=$EXIT_SILENT
    ;;
  # The receiver takes the opening frame and never starts.
  waiting)
    scenario auto 64K incomplete "$T_WAITING" --start-delay-ms 600000
    step=waiting status=$EXIT_STOPPED
    ;;
  # COM2 chosen, nothing behind it; the simulator on COM1 must stay untouched.
  no_port) scenario interactive 64K incomplete "$T_INIT_FAILED"; port=1 step=untouched ;;
  # Load with an empty file name box.
  no_file) scenario interactive 64K incomplete "$T_CHOOSE_FILE"; step=untouched argument=none ;;
  # An argument naming a file that is not there: the text, then the end.
  missing_file)
    scenario auto 64K incomplete "$T_CHOOSE_FILE"
    step=untouched argument=absent status=$EXIT_NO_FILE
    ;;
  # A line as rough as real hardware. Frames in random pieces, cut inside the
  # sync too, and byte by byte at the baud rate: a request lost to a cut is
  # not asked for again (no resends), as with a receiver that waits for it.
  # (A generous answer time-out: only a lost request goes unanswered that long.)
  split_random)
    scenario auto 32K ok "$T_SUCCESS" --split random --split-gap-ms 40 --order random \
      --retries 0 --answer-timeout-ms 3000
    ;;
  split_bytes)
    scenario interactive 8K ok "$T_SUCCESS" --split bytes --fault noise --block 64 \
      --retries 0 --answer-timeout-ms 3000
    ;;
  # COM1 as a terminal program left it (XON/XOFF both ways, CR/NL mapping,
  # echo): 0x11 and 0x13 in the frames must pass both ways.
  cooked_port)
    scenario auto 64K ok "$T_SUCCESS" --port cooked --order random --retries 0 --answer-timeout-ms 3000
    ;;
  # The receiver stops reading at block 129 with the other 129 requests on
  # their way: the loader's answers fill the line and its writes stall.
  stall)
    scenario interactive 64K incomplete "$T_EXTERNAL" --fault stall --hold-ms 20000
    step=stall answered=129
    ;;
  stall_auto)
    scenario auto 64K incomplete "$T_EXTERNAL" --fault stall --hold-ms 20000
    step=stall answered=129 status=$EXIT_SILENT
    ;;
  stall_stop)
    scenario auto 64K incomplete "$T_EXTERNAL" --fault stall --hold-ms 20000
    step=stop_held answered=129 status=$EXIT_STOPPED
    ;;
  # The line goes away (a pulled USB adapter) after block 129, or before START.
  hang_up)
    scenario auto 64K incomplete "$T_EXTERNAL" --fault hang-up --order random
    step=hang_up answered=129 status=$EXIT_SILENT
    ;;
  hang_up_waiting)
    scenario auto 64K incomplete "$T_WAITING" --fault hang-up-before-start
    step=hang_up_waiting status=$EXIT_STOPPED
    ;;
  # A file named in any language, chosen each of the three ways.
  foreign_argument) scenario auto 64K ok "$T_SUCCESS" --order random; names=foreign ;;
  foreign_browse) scenario interactive 64K ok "$T_SUCCESS" --order random; names=foreign ;;
  foreign_drop) scenario interactive 64K ok "$T_SUCCESS" --order random; names=foreign choose=drop ;;
  *)
    echo "scenario: unknown scenario $name" >&2
    exit 2
    ;;
esac

# ---------------------------------------------------------------- the bed
if [ -z "${DISPLAY:-}" ]; then
  echo "scenario: DISPLAY is not set (start an X server: scripts/xvfb.sh)" >&2
  exit 1
fi
sim_exe=$LOADER_NATIVE_TREE/sim/receiver_sim
xdnd_drop=$LOADER_NATIVE_TREE/tests/winebed/xdnd_drop
if [ ! -x "$sim_exe" ]; then
  echo "scenario: $sim_exe is missing (scripts/build.sh native)" >&2
  exit 1
fi
work=$tree/e2e-work/$name${LOADER_MODEM_LINES:+-modem-lines$LOADER_MODEM_LINES}
rm -rf "$work"
mkdir -p "$work"
image=$work/firmware.qpk
if [ "$names" = foreign ]; then
  image="$work/Прошивка Güncel łódź Ωμέγα 固件/Обновление İŞĞ şğı ł 固件.qpk"
  mkdir -p "$(dirname "$image")"
fi
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

started_ns=$(date +%s%N)
log() { printf '[%6d ms] %s\n' $((($(date +%s%N) - started_ns) / 1000000)) "$*"; }
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

probe() {
  LC_ALL=C.UTF-8 "$root/scripts/wine-run.sh" "$tree/tests/e2e/loader_probe.exe" "$@"
}

settings_file=$WINEPREFIX/drive_c/Temp/SerialPort.ini
saved_settings=$work/saved-settings.ini
[ ! -f "$settings_file" ] || cp "$settings_file" "$saved_settings"

loader_pid='' sim_pid='' stamp_pids=''
cleanup() {
  if [ -n "$loader_pid" ] && kill -0 "$loader_pid" 2>/dev/null; then
    echo "cleanup: ending loader.exe"
    kill -KILL "$loader_pid" 2>/dev/null || true
    wait "$loader_pid" 2>/dev/null || true
  fi
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    echo "cleanup: ending receiver_sim"
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  local pid
  for pid in $stamp_pids; do
    wait "$pid" 2>/dev/null || true
  done
  rm -f "$LOADER_PORTS_DIR/line1" "$LOADER_PORTS_DIR/line2" "$work"/*.fifo
  if [ -f "$saved_settings" ]; then
    cp "$saved_settings" "$settings_file"
  else
    rm -f "$settings_file"
  fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Waits up to $2 seconds for the child $1 to end; its status lands in $status.
wait_exit() {
  local deadline=$(($(date +%s%N) + $2 * 1000000000))
  while kill -0 "$1" 2>/dev/null; do
    [ "$(date +%s%N)" -lt "$deadline" ] || return 1
    sleep 0.05
  done
  status=0
  wait "$1" || status=$?
}

# Every line with the time it arrived (seconds) in front.
stamp() {
  local line
  while IFS= read -r line; do
    printf '%s %s\n' "$EPOCHREALTIME" "$line"
  done
}

# The simulator's stdout and stderr land in sim.out and sim.err, each line
# stamped with its time.
start_sim() {
  mkfifo "$work/sim-out.fifo" "$work/sim-err.fifo"
  stamp <"$work/sim-out.fifo" >"$work/sim.out" &
  stamp_pids=$!
  stamp <"$work/sim-err.fifo" >"$work/sim.err" &
  stamp_pids+=" $!"
  "$sim_exe" --image "$image" --create-image "$image_size" --link "$LOADER_PORTS_DIR/line1" \
    --max-ms 150000 "${sim_options[@]}" >"$work/sim-out.fifo" 2>"$work/sim-err.fifo" &
  sim_pid=$!
  local i
  for ((i = 0; i < 100; i++)); do
    if grep -q ' SLAVE ' "$work/sim.out" && [ -L "$LOADER_PORTS_DIR/line1" ]; then
      log "receiver_sim $image_size ${sim_options[*]}: $(grep -o 'SLAVE .*' "$work/sim.out")"
      return 0
    fi
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "receiver_sim did not start"
  cat "$work/sim.err"
  exit 1
}

# The simulator holds its own end of the pty open until the loader's opening
# frame arrives.
sim_holds_slave() {
  local slave fd
  slave=$(grep -o 'SLAVE .*' "$work/sim.out" | cut -d' ' -f2)
  for fd in /proc/"$sim_pid"/fd/*; do
    [ "$(readlink "$fd")" != "$slave" ] || return 0
  done
  return 1
}

expect_opening_frame() {
  local i
  for ((i = 0; i < 100; i++)); do
    if ! sim_holds_slave; then
      log "receiver_sim has the opening frame"
      return
    fi
    sleep 0.05
  done
  fail "no opening frame reached receiver_sim"
}

# The settings the loader reads at start; the empty marker in its working
# folder keeps it from resetting them to the defaults.
write_settings() {
  mkdir -p "$(dirname "$settings_file")"
  printf '[SERIALPORT]\r\nPORT=%s\r\nSPEED=115200\r\nPATH=\r\n' "$port" >"$settings_file"
  : >"$work/SerialPort.ini"
}

# (A UTF-8 locale, so that Wine hands the argument over as it is.)
start_loader() {
  (cd "$work" && LC_ALL=C.UTF-8 exec "$root/scripts/wine-run.sh" "$tree/loader.exe" "$@") \
    >"$work/loader.out" 2>"$work/loader.err" &
  loader_pid=$!
  log "loader.exe $* started"
}

loader_ended_at=
expect_loader_exit() { # SECONDS WHY [STATUS]
  local expected=${3:-0}
  if ! wait_exit "$loader_pid" "$1"; then
    fail "loader.exe still runs $1 s after $2"
    return
  fi
  loader_ended_at=$EPOCHREALTIME
  loader_pid=
  log "loader.exe ended with status $status ($2)"
  [ "$status" -eq "$expected" ] || fail "loader.exe exit status $status, expected $expected"
}

# A transfer lasts as long as the receiver keeps asking, which depends on the
# machine's load; once the simulator has ended, the loader must end soon.
expect_end_of_transfer() {
  while kill -0 "$loader_pid" 2>/dev/null && kill -0 "$sim_pid" 2>/dev/null; do
    sleep 0.05
  done
  expect_loader_exit 15 "the end of the transfer" "$status"
}

# The value of NAME=... in the simulator's summary line.
summary() {
  grep 'receiver_sim: result=' "$work/sim.out" | tr ' ' '\n' | sed -n "s/^$1=//p"
}

# When the simulator wrote the first line matching PATTERN, in seconds.
line_time() { # FILE PATTERN
  grep -m1 -- "$2" "$work/$1" | cut -d' ' -f1
}

# Checks the simulator's verdict; ends it first if it still waits after
# SECONDS (a run that must leave it alone).
sim_ended_itself=
check_sim() { # [SECONDS]
  sim_ended_itself=yes
  if ! wait_exit "$sim_pid" "${1:-20}"; then
    sim_ended_itself=
    log "receiver_sim still runs; ending it"
    kill -TERM "$sim_pid"
    wait_exit "$sim_pid" 5 || fail "receiver_sim does not end"
  fi
  sim_pid=
  local pid
  for pid in $stamp_pids; do
    wait "$pid" 2>/dev/null || true
  done
  stamp_pids=
  log "receiver_sim ended with status $status: $(grep -o 'receiver_sim: result=.*' "$work/sim.out")"
  local expected_status=1
  [ "$result" != ok ] || expected_status=0
  [ "$status" -eq "$expected_status" ] ||
    fail "receiver_sim exit status $status, expected $expected_status"
  [ "$(summary result)" = "$result" ] || fail "receiver_sim result=$(summary result), expected $result"
  [ "$(summary failures)" = 0 ] || fail "receiver_sim counted failures"
  if [ "$result" = ok ]; then
    local bytes
    bytes=$(stat -c %s "$image")
    [ "$(summary bytes)" = "$bytes" ] || fail "receiver_sim received $(summary bytes) of $bytes bytes"
  fi
}

# The transfer ended after so many answered blocks, and the loader closed the
# line: the simulator ended by itself, neither giving up nor holding on.
check_closed_after() { # BLOCKS
  [ "$(summary blocks)" = "$1" ] || fail "receiver_sim got $(summary blocks) blocks, expected $1"
  [ -n "$sim_ended_itself" ] || fail "the loader did not close the line"
  ! grep -q -e "kept the line open" -e "giving up" "$work/sim.err" ||
    fail "the loader did not close the line: $(grep -e "kept the line open" -e "giving up" "$work/sim.err")"
}

expect_text() { # TEXT TIMEOUT_MS [COMMAND -- ...]: the status line shows TEXT
  local last
  if last=$(probe "${@:3}" wait-text "$ID_STATUS" "$1" "$2"); then
    log "status: \"$1\""
  else
    fail "status \"$last\", expected \"$1\""
  fi
}

# Waits up to $2 seconds for the simulator to write a line matching $1 to
# sim.err.
wait_sim_note() { # PATTERN SECONDS
  local i
  for ((i = 0; i < $2 * 20; i++)); do
    ! grep -q -- "$1" "$work/sim.err" || return 0
    sleep 0.05
  done
  fail "receiver_sim never noted \"$1\""
  return 1
}

# The CPU loader.exe spends over $1 seconds, as a percentage of a core.
check_loader_cpu() { # SECONDS WHAT
  local t0 p0 t1 p1 percent
  t0=$(date +%s%N) p0=$(cpu_ticks "$loader_pid")
  sleep "$1"
  t1=$(date +%s%N) p1=$(cpu_ticks "$loader_pid")
  percent=$(awk -v p=$((p1 - p0)) -v hz="$(getconf CLK_TCK)" -v ns=$((t1 - t0)) \
    'BEGIN { printf "%.1f", 100 * p / hz / (ns / 1e9) }')
  log "loader.exe CPU $percent% of a core while $2"
  awk -v p="$percent" -v max="$IDLE_CPU_MAX_PERCENT" 'BEGIN { exit !(p < max) }' ||
    fail "loader.exe spends $percent% of a core while $2 (at most $IDLE_CPU_MAX_PERCENT%)"
}

# Cuts the file on disk to its first blocks; the loader has its full size.
truncate_image() {
  truncate -s $((answered * 255)) "$image"
  log "the image cut to $(stat -c %s "$image") bytes"
}

check_watchdog_ms() { # MEASURED_MS LOWER_MS WHAT [EXTRA_MS]
  local max=$((WATCHDOG_MAX_MS + WATCHDOG_SLACK_MS + ${4:-0}))
  log "watchdog: $3 $1 ms (expected above $2 ms, at most $max ms)"
  [ "$1" -gt "$2" ] || fail "the watchdog ended the transfer after $1 ms, not above $2 ms"
  [ "$1" -le "$max" ] || fail "the watchdog ended the transfer after $1 ms, above $max ms"
}

check_silence() {
  check_closed_after "$answered"
  if [ "$answered" -eq 0 ]; then
    # The simulator's time runs from writing START, before the loader's
    # watchdog restarts on it, to the line's close, after the watchdog fired.
    local seconds
    seconds=$(summary time)
    check_watchdog_ms "$(awk -v s="${seconds%s}" 'BEGIN { printf "%d", s * 1000 }')" \
      "$WATCHDOG_MIN_MS" "START to close"
  else
    # The note comes once the last answer has arrived; the loader restarted
    # its watchdog on that request before answering, so the note is late by
    # at most that request's round trip (the run's 99th percentile stands in).
    # The simulator ends as soon as the line closes.
    local from to p99_ms
    from=$(line_time sim.err "fault silence: no more requests")
    to=$(line_time sim.out "receiver_sim: result=")
    p99_ms=$(($(summary latency_p99_us) / 1000 + 1))
    check_watchdog_ms "$(awk -v a="$from" -v b="$to" 'BEGIN { printf "%d", (b - a) * 1000 }')" \
      $((WATCHDOG_MIN_MS - p99_ms)) "last answer to close"
  fi
}

# The receiver stopped reading: its requests still come in and are answered
# until the line is full, then the writes stall (the first after one write
# bound, the rest at once while the line is held). The loader closes the line
# once the watchdog fires, counted from the last request it took.
check_stall() {
  local from to
  from=$(line_time sim.err "left unread")
  to=$(line_time sim.out "receiver_sim: result=")
  check_watchdog_ms "$(awk -v a="$from" -v b="$to" 'BEGIN { printf "%d", (b - a) * 1000 }')" \
    "$WATCHDOG_MIN_MS" "last request to close" $((2 * WRITE_BOUND_MS))
}

# ---------------------------------------------------------------- the runs
run_auto() {
  if [ "$argument" = absent ]; then
    start_loader "$(windows_path "$work/absent.qpk")"
  else
    start_loader "$(windows_path "$image")"
  fi
  case $step in
    transfer | silence | stall)
      if [ -n "$watch" ]; then
        # Random order: half the blocks lie in the second half of the file.
        expect_text "$T_STARTED" 15000
        probe wait-pos 50 20000 >/dev/null || fail "the progress bar stays below 50"
        log "progress bar at 50 or more"
      fi
      expect_end_of_transfer
      ;;
    truncate)
      expect_text "$T_WAITING" 15000
      truncate_image
      expect_end_of_transfer
      ;;
    waiting)
      expect_text "$T_WAITING" 15000
      expect_opening_frame
      sleep 3
      local position
      if position=$(probe wait-text "$ID_STATUS" "$T_WAITING" 0 -- pos); then
        log "status: \"$T_WAITING\" still, progress $position"
        [ "$position" = 0 ] || fail "progress bar at $position while waiting"
      else
        fail "status \"$position\" after 3 s, expected \"$T_WAITING\""
      fi
      probe click "$ID_STOP_EXIT"
      expect_loader_exit 5 "Stop and Exit" "$status"
      ;;
    untouched)
      expect_text "$final_text" 15000
      sim_holds_slave || fail "the loader opened COM1"
      # A load that cannot start ends the program once its text has shown.
      expect_loader_exit 5 "its text" "$status"
      ;;
    stop_held)
      wait_sim_note "left unread" 60 || return
      sleep 2 # the line is full and the loader's writes are held by now
      local pressed=$EPOCHREALTIME
      probe click "$ID_STOP_EXIT"
      expect_loader_exit 5 "Stop and Exit" "$status"
      log "Stop and Exit took $(awk -v a="$pressed" -v b="$loader_ended_at" 'BEGIN { printf "%d", (b - a) * 1000 }') ms"
      ;;
    hang_up)
      wait_sim_note "fault hang-up" 60 || return
      sleep 0.5
      check_loader_cpu 3 "the line is gone"
      expect_text "$T_STARTED" 0
      expect_loader_exit 10 "the line went away" "$status"
      # As with silence: the note comes once the last answer has arrived.
      local from p99_ms
      from=$(line_time sim.err "fault hang-up")
      p99_ms=$(($(summary latency_p99_us) / 1000 + 1))
      check_watchdog_ms "$(awk -v a="$from" -v b="$loader_ended_at" 'BEGIN { printf "%d", (b - a) * 1000 }')" \
        $((WATCHDOG_MIN_MS - p99_ms)) "line gone to the loader's end"
      ;;
    hang_up_waiting)
      wait_sim_note "fault hang-up" 30 || return
      sleep 0.5
      check_loader_cpu 3 "it waits on a line that is gone"
      expect_text "$T_WAITING" 0
      probe click "$ID_STOP_EXIT"
      expect_loader_exit 5 "Stop and Exit" "$status"
      ;;
  esac
}

press_load() {
  if [ "$press" = mouse ]; then
    local left top right bottom
    # Windows of tests running beside this one may lie over Load for a while.
    if ! read -r left top right bottom < <(probe wait-uncovered "$ID_LOAD" 10000 -- rect "$ID_LOAD"); then
      fail "Load is covered or not there"
      return
    fi
    xdotool mousemove $(((left + right) / 2)) $(((top + bottom) / 2)) click 1
    log "clicked Load at ($(((left + right) / 2)), $(((top + bottom) / 2))) with the mouse"
    expect_text "$final_text" 60000
  else
    log "pressing Load"
    expect_text "$final_text" 60000 click "$ID_LOAD" --
  fi
}

# The image chosen by Browse or by a drop; the file name box must show its
# path as it is.
choose_image() {
  local box
  if [ "$choose" = drop ]; then
    local window left top right bottom
    window=$(xdotool search --onlyvisible --name '^ZEPHIRONIX$' | head -n1)
    read -r left top right bottom < <(probe rect "$ID_FILENAME")
    "$xdnd_drop" "$window" $(((left + right) / 2)) $(((top + bottom) / 2)) "$image" ||
      fail "the drop was not taken"
    box=$(probe wait-text "$ID_FILENAME" "$(windows_path "$image")" 5000 -- text "$ID_FILENAME")
    log "dropped: \"$box\""
  else
    box=$(probe browse "$(windows_path "$image")")
    log "browsed: \"$box\""
  fi
  [ "$box" = "$(windows_path "$image")" ] || fail "file name box \"$box\" after choosing the image"
}

run_interactive() {
  start_loader
  probe wait-window 15000 >/dev/null || fail "no loader window"
  if [ "$argument" = none ]; then
    expect_text "$final_text" 5000 click "$ID_LOAD" --
    expect_text "" 3000
    sim_holds_slave || fail "the loader opened COM1"
  else
    choose_image
    [ "$step" != truncate ] || truncate_image
    if [ "$step" = untouched ]; then
      expect_text "$final_text" 5000 click "$ID_LOAD" --
      expect_text "" 3000
      sim_holds_slave || fail "the loader opened COM1"
    else
      press_load
    fi
  fi
  probe click "$ID_STOP_EXIT"
  expect_loader_exit 5 "Stop and Exit"
}

write_settings
rm -f "$LOADER_PORTS_DIR/line1" "$LOADER_PORTS_DIR/line2"
start_sim
log "scenario $name ($mode${LOADER_MODEM_LINES:+, LOADER_MODEM_LINES=$LOADER_MODEM_LINES})"
"run_$mode"
case $step in
  transfer)
    check_sim
    [ "$result" = ok ] || check_closed_after "$answered"
    ;;
  truncate)
    check_sim
    check_closed_after "$answered"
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
  stop_held | hang_up | hang_up_waiting)
    check_sim
    [ "$(summary blocks)" = "${answered:-0}" ] ||
      fail "receiver_sim got $(summary blocks) blocks, expected ${answered:-0}"
    ;;
  waiting | untouched)
    # The simulator waits (for START to be due, or for an opening frame)
    # until it is stopped; START never went out.
    check_sim 0
    grep -q "stopped by a signal" "$work/sim.err" || fail "receiver_sim ended before it was stopped"
    [ "$(summary time)" = 0.000s ] || fail "receiver_sim sent START"
    ;;
esac

if ((failures > 0)); then
  echo "---- receiver_sim stdout"
  cat "$work/sim.out"
  echo "---- receiver_sim stderr"
  cat "$work/sim.err"
  echo "---- loader.exe stderr (last lines)"
  tail -n 20 "$work/loader.err"
  echo "scenario $name: $failures check(s) failed"
  exit 1
fi
log "scenario $name: passed"

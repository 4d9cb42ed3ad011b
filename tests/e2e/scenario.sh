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
source "$(dirname "$0")/../../scripts/preamble.sh"
source "$root/tests/e2e/lib.sh"
list_scenarios_when_asked "$@"
expect_args 2 2 "scenario.sh BUILD_TREE NAME" "$@"
use_tree "$1" wine
name=$2

# Control ids of the main window.
readonly ID_LOAD=1000 ID_STATUS=1001 ID_STOP_EXIT=1010 ID_FILENAME=1005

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
#   speed     the line speed in the settings file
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
#   end       how a window left open is ended: stop (Stop and Exit) or close
#             (WM_CLOSE, as Alt-F4 or a task manager sends it)
#   step      what happens besides the transfer:
#     transfer   nothing
#     truncate   the file is cut once the loader has taken its size
#     silence    the receiver falls silent: the watchdog's time is checked
#     waiting    the receiver never starts; Stop and Exit ends the wait
#     untouched  the loader must not reach the receiver at all; in auto mode
#                the window stays open with the text until it is ended
#     queue_full the receive queue overflows while a write is held: the
#                window is closed while "m_QueueRead FULL!" shows
#     stall      the receiver stops reading: the watchdog's time is checked
#     stop_held  the receiver stops reading; Stop and Exit while a write is held
#     hang_up    the line goes away: the watchdog's time and the loader's CPU
#                are checked
#     hang_up_waiting  the line goes away before START: the loader waits on,
#                with its window answering and no CPU spent, until Stop and Exit
#     load_again the first receiver fails; Load is pressed again for a second
#                one on the same line (the simulator's --units 2), which loads
port=0 speed=115200 press=message step=transfer answered='' argument=image watch='' status=$EXIT_COMPLETED
silence_note=''
choose=browse names=plain end=stop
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
  # An argument naming a file that is not there, or a port that does not
  # open: the window stays for the user; its end tells the failure.
  missing_file)
    scenario auto 64K incomplete "$T_CHOOSE_FILE"
    step=untouched argument=absent status=$EXIT_NO_FILE
    ;;
  no_port_auto)
    scenario auto 64K incomplete "$T_INIT_FAILED"
    port=1 step=untouched status=$EXIT_PORT_FAILED end=close
    ;;
  # Noise laced with well-formed completions before the receiver starts: it
  # must not end the load.
  early_complete) scenario auto 64K ok "$T_SUCCESS" --fault early-complete --order random ;;
  # A handshake line held low: the opening frame waits 3 s for the receiver,
  # and 400 answers wait through a 3 s pause in reading; none is lost.
  held_opening) scenario auto 64K ok "$T_SUCCESS" --hold-line-ms 3000 ;;
  # At 19200 baud the held opening frame's write runs out: it never went
  # out, so a watchdog tick writes it again once the line takes it.
  held_opening_19200)
    scenario auto 16K ok "$T_SUCCESS" --baud 19200 --hold-line-ms 3000 --order random
    speed=19200
    ;;
  pause) scenario auto 256K ok "$T_SUCCESS" --fault pause --fault-at 50 --order random ;;
  # A sparse file of 4 GiB + 1 KiB: its size is not cut to 32 bits.
  sparse_4g) scenario auto 64K ok "$T_SUCCESS" --sparse-size 4294968320 --order random ;;
  # The opening frame held while noise floods the line: the queue overflows
  # and its message box stops the watcher; closing the window still ends
  # the program, as Stop and Exit (which need not wait for the box).
  queue_full)
    scenario interactive 64K incomplete "$T_WAITING" --fault early-complete \
      --hold-line-ms 60000 --flood-ms 60000
    step=queue_full end=close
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
  # A stalled receiver, then a fresh one on the line (Load again): the
  # close cuts the first one's last answer mid-frame, and the second,
  # switched on afresh, hears the opening frame (sent once).
  stall_load_again)
    scenario interactive 64K incomplete "$T_EXTERNAL" --fault stall --hold-ms 20000 --units 2
    step=load_again answered=129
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
  # A receiver switched off mid-frame after five blocks: a stray byte, half a
  # sync, a request's header without its body. The watchdog still ends the
  # load although the frame reader waits inside a frame.
  cut_byte_auto | cut_sync_auto | cut_header_auto)
    fault=${name%_auto}
    scenario auto 64K incomplete "$T_EXTERNAL" --fault "${fault/_/-}" --fault-at 5 --order random
    step=silence answered=5 status=$EXIT_SILENT silence_note='then nothing more'
    ;;
  # The same by hand: the error shows, the window answers, and Load loads
  # the next receiver.
  cut_byte)
    scenario interactive 64K incomplete "$T_EXTERNAL" --fault cut-byte --fault-at 5 --units 2
    step=load_again answered=5
    ;;
  # A stray byte before START, then Stop and Exit while the reader waits inside it.
  stray_stop)
    scenario auto 64K incomplete "$T_WAITING" --fault stray-before-start --start-delay-ms 600000
    step=waiting status=$EXIT_STOPPED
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
sim_link=$LOADER_PORTS_DIR/line1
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

# The settings the loader reads at start; the empty marker in its working
# folder keeps it from resetting them to the defaults.
write_settings() {
  mkdir -p "$(dirname "$settings_file")"
  printf '[SERIALPORT]\r\nPORT=%s\r\nSPEED=%s\r\nPATH=\r\n' "$port" "$speed" >"$settings_file"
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
    nap 0.05
  done
  expect_loader_exit 15 "the end of the transfer" "$status"
}

expect_text() { # TEXT TIMEOUT_MS [COMMAND -- ...]: the status line shows TEXT
  local last
  if last=$(probe "${@:3}" wait-text "$ID_STATUS" "$1" "$2"); then
    log "status: \"$1\""
  else
    fail "status \"$last\", expected \"$1\""
  fi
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
      # The text shows for its short while; the window stays after it.
      sleep 3
      kill -0 "$loader_pid" 2>/dev/null || fail "loader.exe ended after its text"
      probe wait-window 0 >/dev/null || fail "the loader's window is gone"
      end_loader "a load that could not start"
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
      # All within the watchdog's shortest time (4.8 s), while the load is on:
      # a longer wait for the loader to settle would see it end. The status
      # line is read while the CPU is measured, since on a loaded machine
      # the probe alone may take seconds to start.
      nap 0.5
      local shown=$work/shown-text reader text_status=0
      probe wait-text "$ID_STATUS" "$T_STARTED" 0 >"$shown" &
      reader=$!
      check_cpu "$loader_pid" loader.exe 2 "the line is gone" "$IDLE_CPU_MAX_PERCENT" 1
      wait "$reader" || text_status=$?
      if [ "$text_status" -eq 0 ]; then
        log "status: \"$T_STARTED\""
      else
        fail "status \"$(cat "$shown")\", expected \"$T_STARTED\""
      fi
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
      nap 0.5
      check_cpu "$loader_pid" loader.exe 3 "it waits on a line that is gone" "$IDLE_CPU_MAX_PERCENT"
      expect_text "$T_WAITING" 0
      probe click "$ID_STOP_EXIT"
      expect_loader_exit 5 "Stop and Exit" "$status"
      ;;
  esac
}

end_loader() { # WHY: ends a window left open as the row says, and expects its status
  if [ "$end" = close ]; then
    probe close
    expect_loader_exit 5 "the window closed ($1)" "$status"
  else
    probe click "$ID_STOP_EXIT"
    expect_loader_exit 5 "Stop and Exit ($1)" "$status"
  fi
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
    # A probe that fails is said below, not an exit of this script unsaid.
    box=$(probe wait-text "$ID_FILENAME" "$(windows_path "$image")" 5000 -- text "$ID_FILENAME") ||
      true
    log "dropped: \"$box\""
  else
    box=$(probe browse "$(windows_path "$image")") || true
    log "browsed: \"$box\""
  fi
  [ "$box" = "$(windows_path "$image")" ] || fail "file name box \"$box\" after choosing the image"
}

wait_queue_full_box() {
  if probe wait-box "m_QueueRead FULL!" 30000; then
    log "message box: \"m_QueueRead FULL!\""
  else
    fail "no \"m_QueueRead FULL!\" box"
  fi
}

run_interactive() {
  start_loader
  probe wait-window 15000 >/dev/null || fail "no loader window"
  if [ "$step" = queue_full ]; then
    choose_image
    probe click "$ID_LOAD"
    wait_queue_full_box
    end_loader "the box shows"
    return
  fi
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
    if [ "$step" = load_again ]; then
      probe wait-window 0 >/dev/null || fail "the loader's window does not answer after the error"
      log "pressing Load again for the next receiver"
      expect_text "$T_SUCCESS" 60000 click "$ID_LOAD" --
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
  load_again)
    check_sim
    grep -q 'unit=1 result=incomplete' "$work/sim.out" || fail "the first receiver's load did not end as cut"
    grep -q 'unit=2 result=ok' "$work/sim.out" || fail "the second receiver was not loaded"
    ;;
  stop_held | hang_up | hang_up_waiting)
    check_sim
    [ "$(summary blocks)" = "${answered:-0}" ] ||
      fail "receiver_sim got $(summary blocks) blocks, expected ${answered:-0}"
    ;;
  queue_full) ;; # the simulator floods until it is ended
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

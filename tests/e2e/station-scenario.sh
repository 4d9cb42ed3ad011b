#!/usr/bin/env bash
# station-scenario.sh BUILD_TREE NAME
#
# One end-to-end scenario of station.exe under Wine, started for automation
# (--device ... FILE: its tiles start at once): receiver_sim plays a
# receiver on the pty behind each of COM12 to COM15 of the tree's prefix.
# Checks every simulator's verdict, each tile's tally and status line as the
# window shows them (read by loader_probe.exe), the results log's lines, the
# exit status after the window is closed (WM_CLOSE, no question asked), and
# that a port still there afterwards has the settings it had before.
#
# The prefix's server must be running (scripts/wine-prefix.sh TREE start).
# A run's files stay in BUILD_TREE/station-e2e/NAME until it runs again.
source "$(dirname "$0")/../../scripts/preamble.sh"
source "$root/tests/e2e/lib.sh"
list_scenarios_when_asked "$@"
expect_args 2 2 "station-scenario.sh BUILD_TREE NAME" "$@"
use_tree "$1" wine
name=$2

# The window's texts (stationwin/StationTexts.cpp, in UTF-8 here) and the ids
# of a tile's controls (stationwin/Tile.h): tile i's are 2000 + 10 i + offset.
# Under Wine a mapped port whose pty is gone is refused (access denied), as
# Windows refuses a port another program holds, not missing.
readonly T_REFUSED='Port Açılamadı. Tekrar Deneniyor..'
readonly T_ASK='Yükleme sürüyor. Hepsi durdurulup çıkılsın mı?'
readonly T_HELD='Yükleme sürüyor. Önce hepsini durdurun.'
readonly IDC_ST_STATUS=1108
readonly TILE_FIRST_ID=2000 TILE_ID_STEP=10 TILE_STATUS=3 TILE_TALLY=4
tally_text() { printf 'Yüklenen: %s   Hatalı: %s' "$1" "$2"; }
tile_id() { echo $((TILE_FIRST_ID + $1 * TILE_ID_STEP + $2)); }

# ---------------------------------------------------------------- the table
# receiver PORT RESULT LOADED FAILED UNITS [SIMULATOR OPTION...]: a tile on
# COM<PORT> and its receiver.
#   RESULT  the simulator's verdict: ok, or incomplete; idle: a receiver
#           that takes the opening frame and is never switched on (the
#           test ends it)
#   LOADED, FAILED  the tile's tally before the close
#   UNITS   the outcomes of the tile's results log lines, in order
#           (comma-separated JSON names; - for none)
# absent PORT: a tile on COM<PORT> with nothing behind it (under Wine a
# mapped port whose pty is gone cannot be opened: access denied).
# Further settings:
#   step     run (the receivers end by themselves, then the window is
#            closed), close_mid_load (closed while every receiver is being
#            loaded), end_session (the same, the session ended instead),
#            idle (closed while the tiles wait), usage (a wrong command
#            line: no window), ask (started by the user: the tiles of the
#            settings file, started by their buttons, and closed mid-load:
#            the window asks, No keeps it, Yes closes it), session_asks
#            (the same, with the session's end refused mid-load first)
#   status   station.exe's exit status
#   args     station.exe's arguments for a usage row
#   usage    words its standard error must hold
#   final    the status line every tile shows before the close
#   file     image, absent (a file that is not there), or empty (0 bytes)
#   says     the status line above the tiles before the close
#   log_as   the results log's place before the run: folder (a folder in
#            it), read_only (a read-only file), temp_file (C:\Temp a file)
ports=() results=() loaded=() failed=() units=() port_options=()
receiver() {
  ports+=("$1") results+=("$2") loaded+=("$3") failed+=("$4") units+=("$5")
  shift 5
  port_options+=("$*")
}
absent() { receiver "$1" absent 0 0 - ; }
step=run status='' args=() usage='' final=$T_REFUSED file=image says='' log_as=''
image_size=64K
case $name in
  # Four tiles at once, each receiver rough in its own way: one falls silent
  # halfway (the watchdog), one hangs up halfway (11), one gets its frames
  # in pieces, one loads two units in a row. The first failed unit sets
  # the exit status: the hang-up, well before the watchdog fires. Every
  # simulator gone, each tile keeps its last unit's end, and waits.
  four_tiles)
    receiver 12 incomplete 0 1 receiver_silent --fault silence --order random
    receiver 13 incomplete 0 1 port_failed --fault hang-up --order random
    receiver 14 ok 1 0 completed --split random --split-gap-ms 40 --retries 0 --answer-timeout-ms 3000
    receiver 15 ok 2 0 completed,completed --units 2 --unit-gap-ms 500 --order random
    status=$EXIT_PORT_FAILED
    ;;
  # Closed while two receivers are being loaded: no question for
  # automation, both units stopped (15), and each port given back as a
  # terminal program had left it.
  close_mid_load)
    receiver 12 incomplete 0 0 stopped --baud 9600 --port cooked
    receiver 13 incomplete 0 0 stopped --baud 9600 --port cooked
    step=close_mid_load status=$EXIT_STOPPED final=$T_STARTED
    ;;
  # The session ends (a logoff, a shutdown: wineboot --end-session) while
  # two receivers are being loaded: for automation as a close, both units
  # stopped and logged, each port given back as it was, and the stop's 15.
  end_session_mid_load)
    receiver 12 incomplete 0 0 stopped --baud 9600 --port cooked
    receiver 13 incomplete 0 0 stopped --baud 9600 --port cooked
    step=end_session status=$EXIT_STOPPED final=$T_STARTED
    ;;
  # Not for automation: the tiles come from the settings file's section,
  # each is started by its button, and a close mid-load asks first.
  close_asks)
    receiver 12 incomplete 0 0 stopped --baud 9600
    receiver 13 incomplete 0 0 stopped --baud 9600
    step=ask status=$EXIT_STOPPED final=$T_STARTED
    ;;
  # The same with a logoff mid-load first: the window keeps the session
  # (and says why), the loads go on, and the close then asks as before.
  session_asks)
    receiver 12 incomplete 0 0 stopped --baud 9600
    receiver 13 incomplete 0 0 stopped --baud 9600
    step=session_asks status=$EXIT_STOPPED final=$T_STARTED
    ;;
  # No receiver ever: no unit loaded, none failed, so 15; the tile waits
  # for its receiver until the close, and no line is logged.
  no_receiver)
    receiver 12 idle 0 0 - --start-delay-ms 600000 --hold-ms 0
    step=idle status=$EXIT_STOPPED final=$T_WAITING
    ;;
  # A file that cannot be served: no tile starts, and the run ends with 12
  # (as qpkload's station), not as a run that merely loaded nothing.
  file_absent)
    absent 12
    step=idle status=$EXIT_NO_FILE final='' file=absent says='Error : File open error.'
    ;;
  # An empty file (0 bytes) is no image: refused at once with its reason,
  # and the run ends with 12 as for any file it cannot serve.
  file_empty)
    absent 12
    step=idle status=$EXIT_NO_FILE final='' file=empty says='DOSYA BOŞ (0 bayt)!'
    ;;
  # A port with nothing behind it from the start counts no unit: the tile
  # says why and tries again; no line is logged. Never opened in the whole
  # run, it fails the station (11), beside a tile that loaded.
  never_opened)
    receiver 12 ok 1 0 completed --order random
    absent 13
    step=run status=$EXIT_PORT_FAILED
    ;;
  # A wrong command line: a word on standard error and 2, as qpkload's.
  usage_no_file)
    step=usage status=2 args=(--device COM12) usage='--device needs a firmware file'
    ;;
  usage_not_a_port)
    step=usage status=2 args=(--device LPT1 firmware.qpk) usage='"LPT1" is not a COM port'
    ;;
  usage_unknown_option)
    step=usage status=2 args=(--speed 9600 firmware.qpk) usage='unknown option --speed'
    ;;
  # A second name of a port (Windows opens \\.\COM12. as COM12) would be a
  # second tile on one line; a device that is no COM port is none.
  usage_port_alias)
    step=usage status=2 args=(--device 'COM12,\\.\COM12.' firmware.qpk)
    usage='"\\.\COM12." is not a COM port (COM1 to COM255)'
    ;;
  usage_not_a_port_device)
    step=usage status=2 args=(--device '\\.\NUL' firmware.qpk)
    usage='"\\.\NUL" is not a COM port (COM1 to COM255)'
    ;;
  # A results log that cannot be opened: for automation, no load begins
  # without its record (2, as qpkload --log), and the reason on stderr.
  log_a_folder)
    step=usage status=2 args=(--device COM12 firmware.qpk) log_as=folder
    usage='cannot open the results log C:\Temp\station-results.jsonl: '
    ;;
  log_read_only)
    step=usage status=2 args=(--device COM12 firmware.qpk) log_as=read_only
    usage='cannot open the results log C:\Temp\station-results.jsonl: '
    ;;
  log_temp_a_file)
    step=usage status=2 args=(--device COM12 firmware.qpk) log_as=temp_file
    usage='cannot open the results log C:\Temp\station-results.jsonl: '
    ;;
  *)
    echo "station-scenario: unknown scenario $name" >&2
    exit 2
    ;;
esac

# ---------------------------------------------------------------- the bed
sim_exe=$LOADER_NATIVE_TREE/sim/receiver_sim
station=$tree/station.exe
for exe in "$sim_exe" "$station" "$LOADER_HELPER_TREE/tests/e2e/loader_probe.exe"; do
  if [ ! -f "$exe" ]; then
    echo "station-scenario: $exe is missing (scripts/build.sh native win64)" >&2
    exit 1
  fi
done
# A folder of its own: the same row with the modem-line shim may run at once
# on another bed.
base=$tree/station-e2e/$name${LOADER_MODEM_LINES:+-modem-lines$LOADER_MODEM_LINES}
rm -rf "$base"
mkdir -p "$base"
image=$base/firmware.qpk
temp_folder=$WINEPREFIX/drive_c/Temp
results_log=$temp_folder/station-results.jsonl
rm -f "$results_log"

station_pid='' qpkload_pid='' sim_pids=() sim_stamps=() all_stamps='' held_fds=() settings_file=''
restore_settings() {
  [ -n "$settings_file" ] || return 0
  if [ -f "$base/saved-settings.ini" ]; then
    cp "$base/saved-settings.ini" "$settings_file"
  else
    rm -f "$settings_file"
  fi
  settings_file=''
}
cleanup() {
  restore_settings
  if [ -d "$base/Temp.saved" ]; then
    rm -f "$temp_folder"
    mv "$base/Temp.saved" "$temp_folder"
  fi
  # C:\Temp as it was: the settings file's tests want it to themselves.
  [ "$log_as" != read_only ] || chattr -i "$results_log" 2>/dev/null || true
  rm -rf "$results_log"
  local fd
  for fd in "${held_fds[@]}"; do
    exec {fd}<&-
  done
  end_processes "$station_pid ${sim_pids[*]}" "$all_stamps"
  remove_port_links
}
trap cleanup EXIT
trap 'exit 1' INT TERM

use_receiver() { # I
  use_port_receiver "$1"
  result=${results[$1]}
  read -r -a sim_options <<<"${port_options[$1]}"
}
# What a Windows program sees of a port's settings (its DCB), of the pty on
# stdin: the speed and XON/XOFF either way. (A terminal's line editing and
# echo are no part of a DCB: Windows gives them back as it found them, Wine
# cannot.)
port_settings() { stty -a | grep -oE 'speed [0-9]+ baud|-?ixon\b|-?ixoff\b' | tr '\n' ' '; }
station_probe() { probe --program station.exe "$@"; }

finish() {
  if ((failures > 0)); then
    local f
    for f in "$base"/station.err "$base"/results.jsonl "$base"/COM*/sim.out "$base"/COM*/sim.err; do
      [ ! -f "$f" ] || { echo "---- ${f#"$base"/} (last lines)"; tail -n 20 "$f"; }
    done
    echo "scenario $name: $failures check(s) failed"
    exit 1
  fi
  log "scenario $name: passed"
  exit 0
}

run_station() { # ARGUMENT...
  (cd "$base" && LC_ALL=C.UTF-8 exec "$root/scripts/wine-run.sh" "$station" "$@") \
    >"$base/station.out" 2>"$base/station.err" &
  station_pid=$!
  qpkload_pid=$station_pid qpkload_name=station.exe expected_status=$status
}

# ---------------------------------------------------------------- usage
if [ "$step" = usage ]; then
  [ -z "$log_as" ] || head -c 1024 /dev/zero >"$image"
  case $log_as in
    folder) mkdir "$results_log" ;;
    read_only)
      : >"$results_log"
      chmod a-w "$results_log"
      # Root writes to any file whatever its mode: only an immutable one is not.
      if ((EUID == 0)) && ! chattr +i "$results_log" 2>/dev/null; then
        echo "not run: root cannot make a read-only file here (chattr +i)"
        exit 77
      fi
      ;;
    temp_file) mkdir -p "$temp_folder" && mv "$temp_folder" "$base/Temp.saved" && : >"$temp_folder" ;;
  esac
  run_station "${args[@]}"
  expect_qpkload_exit 20 "a wrong command line"
  grep -qF -- "$usage" "$base/station.err" ||
    fail "stderr does not say \"$usage\": $(cat "$base/station.err")"
  [ ! -s "$results_log" ] || [ ! -f "$results_log" ] || fail "the results log was written"
  finish
fi

# ---------------------------------------------------------------- the runs
declare -A settings_before=()
for i in "${!ports[@]}"; do
  use_receiver "$i"
  mkdir -p "$work"
  rm -f "$sim_link"
  [ "$result" != absent ] || continue
  # Every simulator writes the same image (the same seed) before it starts.
  start_sim
  sim_pids[$i]=$sim_pid
  sim_stamps[$i]=$stamp_pids
  all_stamps+=" $stamp_pids"
  settings_before[$i]=$(port_settings <"$(slave_of "${ports[$i]}")")
done
[ -f "$image" ] || head -c "$(numfmt --from=iec "$image_size")" /dev/zero >"$image"
image_sha=$(sha256sum "$image" | cut -d' ' -f1)
given_file=$(windows_path "$image")
case $file in
  absent) given_file=$(windows_path "$base/absent.qpk") ;;
  empty) : >"$base/empty.qpk" && given_file=$(windows_path "$base/empty.qpk") ;;
esac
devices=$(printf 'COM%s,' "${ports[@]}")
run_from=$(date +%s)
by_user=false
[ "$step" != ask ] && [ "$step" != session_asks ] || by_user=true
if $by_user; then
  # The tiles as the user left them; the loader's section stays as it is.
  settings_file=$WINEPREFIX/drive_c/Temp/SerialPort.ini
  mkdir -p "$(dirname "$settings_file")"
  [ ! -f "$settings_file" ] || cp "$settings_file" "$base/saved-settings.ini"
  printf '[SERIALPORT]\r\nPORT=1\r\nSPEED=19200\r\nPATH=C:\\a.QPK\r\n[STATION]\r\nPORTS=%s\r\nSPEED=115200\r\n' \
    "${devices%,}" >"$settings_file"
  run_station "$given_file"
  log "station.exe FILE started"
  station_probe wait-window 20000 >/dev/null || { fail "no station window"; finish; }
  for i in "${!ports[@]}"; do
    station_probe click "$(tile_id "$i" 1)" >/dev/null || fail "tile $i has no button"
  done
else
  run_station --device "${devices%,}" "$given_file"
  log "station.exe --device ${devices%,} started"
  station_probe wait-window 20000 >/dev/null || { fail "no station window"; finish; }
fi

# The end of a tile's last unit, which its status keeps once its port has
# gone, until the next unit; with no unit, what the scenario says.
last_unit_text() { # INDEX
  case ${units[$1]##*,} in
    completed) echo "$T_SUCCESS" ;;
    receiver_silent | port_failed) echo "$T_EXTERNAL" ;;
    *) echo "$final" ;;
  esac
}

expect_tiles() { # WHY
  local i text shown
  for i in "${!ports[@]}"; do
    text=$(tally_text "${loaded[$i]}" "${failed[$i]}")
    station_probe wait-text "$(tile_id "$i" $TILE_TALLY)" "$text" 15000 >/dev/null ||
      fail "COM${ports[$i]}'s tally is \"$(station_probe text "$(tile_id "$i" $TILE_TALLY)")\", expected \"$text\" ($1)"
    shown=$final
    [ "$step" != run ] || shown=$(last_unit_text "$i")
    station_probe wait-text "$(tile_id "$i" $TILE_STATUS)" "$shown" 15000 >/dev/null ||
      fail "COM${ports[$i]} shows \"$(station_probe text "$(tile_id "$i" $TILE_STATUS)")\", expected \"$shown\" ($1)"
  done
  log "every tile's tally and status as expected ($1)"
}

case $step in
  run)
    # Every simulator ends by itself; then every tile keeps its last unit's
    # end (a tile with none says its port is gone).
    for i in "${!ports[@]}"; do
      use_receiver "$i"
      [ "$result" != absent ] || continue
      # A simulator of several units counts the bytes of them all.
      units_played=$(grep -oE -- '--units [0-9]+' <<<"${port_options[$i]}" | cut -d' ' -f2 || true)
      image_size=$(($(numfmt --from=iec 64K) * ${units_played:-1})) check_sim 90
    done
    expect_tiles "every receiver gone"
    ;;
  close_mid_load | end_session)
    expect_tiles "every receiver being loaded"
    # Held open here, each pty outlasts the window's close: its settings
    # are read after the window gave the port back.
    for i in "${!ports[@]}"; do
      exec {fd}<>"$(slave_of "${ports[$i]}")"
      held_fds[$i]=$fd
      # Taken over while it loads: otherwise the check after proves nothing.
      during=$(port_settings <&"$fd")
      [ "$during" != "${settings_before[$i]}" ] ||
        fail "COM${ports[$i]} loads with the settings it had: $during"
    done
    ;;
  idle)
    expect_tiles "no receiver"
    if [ -n "$says" ]; then
      station_probe wait-text $IDC_ST_STATUS "$says" 5000 >/dev/null ||
        fail "the window says \"$(station_probe text $IDC_ST_STATUS)\", expected \"$says\""
    fi
    ;;
  ask | session_asks)
    expect_tiles "every receiver being loaded"
    if [ "$step" = session_asks ]; then
      run_for 30 "$WINE" wineboot --end-session </dev/null >"$base/wineboot.out" 2>&1
      log "wineboot --end-session ended with status $status"
      ((status != 0)) || fail "wineboot says the session ended"
      kill -0 "$station_pid" 2>/dev/null || fail "station.exe ended with the session mid-load"
      station_probe wait-text $IDC_ST_STATUS "$T_HELD" 10000 >/dev/null ||
        fail "the window says \"$(station_probe text $IDC_ST_STATUS)\", expected \"$T_HELD\""
      expect_tiles "the session's end refused"
    fi
    # A second close while the question is open is the same close.
    station_probe close -- close >/dev/null || fail "cannot post WM_CLOSE"
    station_probe wait-box "$T_ASK" 10000 >/dev/null || fail "closing mid-load asked nothing"
    sleep 1
    asked=$(station_probe boxes "$T_ASK")
    [ "$asked" = 1 ] || fail "two closes put up $asked questions"
    station_probe answer-box "$T_ASK" 7 >/dev/null # No
    sleep 1
    kill -0 "$station_pid" 2>/dev/null || fail "station.exe ended though the user said No"
    expect_tiles "the close refused"
    station_probe close >/dev/null || fail "cannot post WM_CLOSE"
    station_probe wait-box "$T_ASK" 10000 >/dev/null || fail "closing again asked nothing"
    station_probe answer-box "$T_ASK" 6 >/dev/null # Yes
    ;;
esac
case $step in
  ask | session_asks) ended_by=WM_CLOSE ;;
  end_session)
    ended_by="the session's end"
    wineboot_status=0
    "$WINE" wineboot --end-session </dev/null >"$base/wineboot.out" 2>&1 || wineboot_status=$?
    log "wineboot --end-session ended with status $wineboot_status"
    ;;
  *)
    ended_by=WM_CLOSE
    station_probe close >/dev/null || fail "cannot post WM_CLOSE"
    ;;
esac
expect_qpkload_exit 20 "$ended_by"
station_pid=''
for i in "${!ports[@]}"; do
  [ "${results[$i]}" = idle ] || continue
  kill -TERM "${sim_pids[$i]}" 2>/dev/null || true
  wait "${sim_pids[$i]}" 2>/dev/null || true
done

if $by_user; then
  # The tiles as they were, and the loader's keys as the loader left them.
  for line in PORT=1 SPEED=19200 'PATH=C:\a.QPK' "PORTS=${devices%,}" SPEED=115200; do
    tr -d '\r' <"$settings_file" | grep -qxF -- "$line" ||
      fail "the settings file lost $line: $(tr -d '\r' <"$settings_file" | tr '\n' ' ')"
  done
  restore_settings
  for i in "${!ports[@]}"; do
    use_receiver "$i"
    check_sim 30
  done
fi
if [ "$step" = close_mid_load ] || [ "$step" = end_session ]; then
  for i in "${!ports[@]}"; do
    after=$(port_settings <&"${held_fds[$i]}")
    [ "$after" = "${settings_before[$i]}" ] ||
      fail "COM${ports[$i]}: settings changed: before ${settings_before[$i]}, after $after"
    fd=${held_fds[$i]}
    exec {fd}<&-
  done
  held_fds=()
  log "every port has its settings of before: ${settings_before[*]}"
  for i in "${!ports[@]}"; do
    use_receiver "$i"
    check_sim 30
  done
fi

# The results log: one line for each unit, as each tile's units ended.
outcomes=()
for i in "${!ports[@]}"; do
  outcomes+=("COM${ports[$i]}=${units[$i]}")
done
if [ -f "$results_log" ]; then
  cp "$results_log" "$base/results.jsonl"
else
  : >"$base/results.jsonl"
fi
if verdict=$(python3 "$root/tests/e2e/check.py" station-log "$base/results.jsonl" "$given_file" \
  "$image_sha" "$(numfmt --from=iec "$image_size")" "$run_from" "$(date +%s)" "${outcomes[@]}"); then
  log "results log: $verdict"
else
  fail "results log: $verdict"
fi
finish

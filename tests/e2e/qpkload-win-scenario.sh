#!/usr/bin/env bash
# qpkload-win-scenario.sh BUILD_TREE NAME
#
# One end-to-end scenario of qpkload.exe under Wine: receiver_sim plays a
# receiver on the pty behind COM12 of the tree's prefix, and a second one
# behind COM13 where the row has two; ports above COM9, which Windows opens
# only as \\.\COM12. qpkload.exe runs in that prefix as a script would run
# it, its stdout and stderr files. Checks the simulators' verdicts
# (byte-exact images where a load must succeed; a line closed when its load
# ended), the exit status and what it printed (JSON lines that parse and
# agree with the outcomes).
#
# The prefix's server must be running (scripts/wine-prefix.sh TREE start).
# LOADER_MODEM_LINES=1 runs qpkload.exe with the modem-line shim. A run's
# files stay in BUILD_TREE/qpkload-win-e2e/NAME until it runs again.
source "$(dirname "$0")/../../scripts/preamble.sh"
source "$root/tests/e2e/lib.sh"
list_scenarios_when_asked "$@"
expect_args 2 2 "qpkload-win-scenario.sh BUILD_TREE NAME" "$@"
use_tree "$1" wine
name=$2

# qpkload.exe waiting for its receiver sleeps in WaitForMultipleObjects; Wine
# itself costs a little.
readonly IDLE_CPU_MAX_PERCENT=3

# ---------------------------------------------------------------- the table
# Each row names its receivers and qpkload.exe's exit status:
#   receiver PORT RESULT [SIMULATOR OPTION...]
#     PORT    12 or 13: COM12 or COM13
#     RESULT  ok (the image arrived byte-exact), silent (the receiver fell
#             silent after START), cut (switched off mid-frame after block
#             5), gone (the line went away after block 129), untouched (qpkload.exe must not reach it: START never
#             goes out and the simulator is stopped by the test)
# Further settings:
#   options   qpkload.exe's options before the file
#   device    what --device names (default: the receivers' ports, a comma list)
#   file      image (the simulators'), absent (a file that is not there)
#   names     plain, or foreign: the image's folder and name in Turkish and
#             other languages, outside any one code page, or deep: the image
#             in folders that make its path longer than MAX_PATH (260)
#   path      how FILE is given: dos (Z:\...), or verbatim (\\?\Z:\...)
#   refusal   words qpkload.exe's stderr must hold
#   step      load (the run ends by itself), ctrl_c (the receiver never
#             starts; Ctrl-C ends the wait), list (--list alone)
#   notice    words stderr must hold once, and nothing else beside them
#   log       yes: --log LOG as well, LOG holding a line cut off before the
#             run; its records are checked against the finished events
# The USB adapter behind a port, as its driver records it in the prefix's
# device tree (HKLM\SYSTEM\CurrentControlSet\Enum) for the run:
#   adapter PORT ftdi TIMER    FTDIBUS, with its LatencyTimer in ms
#   adapter PORT usbser        USB, a CDC ACM board
ports=() results=() port_options=()
receiver() {
  ports+=("$1")
  results+=("$2")
  shift 2
  port_options+=("$*")
}
adapters=()
adapter() { adapters+=("$*"); }
options=() device='' file=image names=plain path_form=dos refusal='' step=load notice='' log=''
readonly SLOW_NOTICE="qpkload: COM12: the USB adapter's latency timer is 16 ms, so a load at 115200 baud takes about 34% longer; an administrator sets it to 1 in Device Manager > Ports (COM & LPT) > the port (COM12) > Properties > Port Settings > Advanced > Latency Timer (msec)"
case $name in
  load_64k)
    receiver 12 ok --order random
    names=foreign expected_status=$EXIT_COMPLETED
    ;;
  silence)
    receiver 12 silent --fault silence --fault-at 0 --hold-ms 10000
    expected_status=$EXIT_SILENT
    ;;
  missing_file)
    receiver 12 untouched
    file=absent expected_status=$EXIT_NO_FILE refusal='absent.qpk: no such file'
    ;;
  no_port)
    receiver 12 untouched
    device=COM99 expected_status=$EXIT_PORT_FAILED
    refusal='cannot open COM99: the port does not exist'
    ;;
  hang_up)
    receiver 12 gone --fault hang-up --order random
    expected_status=$EXIT_PORT_FAILED refusal='COM12 went away'
    ;;
  two_receivers)
    receiver 12 ok --order random
    receiver 13 ok --order seq --block 128
    expected_status=$EXIT_COMPLETED
    ;;
  json)
    receiver 12 ok --order random
    receiver 13 silent --fault silence --fault-at 0 --hold-ms 10000
    options=(--json) log=yes expected_status=$EXIT_SILENT
    ;;
  ctrl_c)
    receiver 12 untouched --start-delay-ms 600000
    step=ctrl_c expected_status=$EXIT_STOPPED
    ;;
  # Switched off mid-frame: the watchdog ends the load although the frame
  # reader waits inside a frame; a stray byte before START, then Ctrl-C.
  cut_frame)
    receiver 12 cut --fault cut-header --fault-at 5 --order random
    expected_status=$EXIT_SILENT
    ;;
  stray_stop)
    receiver 12 untouched --fault stray-before-start --start-delay-ms 600000
    step=ctrl_c expected_status=$EXIT_STOPPED
    ;;
  long_path)
    # A port and a file both named in the verbatim form, the file deeper
    # than MAX_PATH; JSON names the port as it was given.
    receiver 12 ok --order random
    device='\\?\COM12' names=deep path_form=verbatim options=(--json)
    expected_status=$EXIT_COMPLETED
    ;;
  long_plain_path)
    receiver 12 ok --order random
    device='\\.\com12' names=deep options=(--json) expected_status=$EXIT_COMPLETED
    ;;
  # An FTDI adapter whose timer stays at the driver's 16 ms: said once on
  # stderr, beside the log lines, beside JSON on stdout, never under --quiet.
  slow_adapter)
    receiver 12 ok --order random
    adapter 12 ftdi 16
    notice=$SLOW_NOTICE expected_status=$EXIT_COMPLETED
    ;;
  slow_adapter_json)
    receiver 12 ok --order random
    adapter 12 ftdi 16
    options=(--json) notice=$SLOW_NOTICE expected_status=$EXIT_COMPLETED
    ;;
  slow_adapter_quiet)
    receiver 12 ok --order random
    adapter 12 ftdi 16
    options=(--quiet) expected_status=$EXIT_COMPLETED
    ;;
  list)
    adapter 12 ftdi 16
    adapter 13 usbser
    step=list expected_status=0
    ;;
  *)
    echo "qpkload-win-scenario: unknown scenario $name" >&2
    exit 2
    ;;
esac

# ---------------------------------------------------------------- the bed
sim_exe=$LOADER_NATIVE_TREE/sim/receiver_sim
qpkload=$tree/qpkload/qpkload.exe qpkload_name=qpkload.exe
for exe in "$sim_exe" "$qpkload"; do
  if [ ! -f "$exe" ]; then
    echo "qpkload-win-scenario: $exe is missing (scripts/build.sh native win64)" >&2
    exit 1
  fi
done
base=$tree/qpkload-win-e2e/$name${LOADER_MODEM_LINES:+-modem-lines$LOADER_MODEM_LINES}
rm -rf "$base"
mkdir -p "$base"
image=$base/firmware.qpk
if [ "$names" = foreign ]; then
  image="$base/Прошивка Güncel łódź Ωμέγα 固件/Güncel yazılım.QPK"
  mkdir -p "$(dirname "$image")"
elif [ "$names" = deep ]; then
  deep=$base
  for part in a b c d e; do
    deep+=/$(printf "$part%.0s" {1..60})
  done
  image="$deep/Güncel yazılım.QPK"
  mkdir -p "$deep"
fi
image_size=64K

# The row's adapters in the prefix's device tree; the keys (and branches)
# the run made are removed at its end.
readonly ENUM_KEY='HKLM\SYSTEM\CurrentControlSet\Enum'
enum_made=()
enum_add() { # KEY VALUE TYPE DATA
  "$WINE" reg add "$ENUM_KEY\\$1" /v "$2" /t "$3" /d "$4" /f </dev/null >/dev/null 2>&1 ||
    { fail "cannot write $ENUM_KEY\\$1 $2"; finish; }
}
add_adapters() {
  local row port kind timer branch device instance key made
  for row in "${adapters[@]}"; do
    read -r port kind timer <<<"$row"
    case $kind in
      ftdi) branch=FTDIBUS device="VID_0403+PID_6001+QPKE2E${port}A" instance=0000 ;;
      usbser) branch=USB device="VID_2341&PID_0043" instance="QPKE2E$port" ;;
    esac
    # The outermost key the run makes goes at its end, with all below it.
    made=$branch\\$device\\$instance
    for key in "$branch\\$device" "$branch"; do
      "$WINE" reg query "$ENUM_KEY\\$key" </dev/null >/dev/null 2>&1 || made=$key
    done
    enum_made+=("$made")
    key=$branch\\$device\\$instance
    if [ "$kind" = ftdi ]; then
      enum_add "$key" Service REG_SZ FTSER2K
      enum_add "$key\\Device Parameters" LatencyTimer REG_DWORD "$timer"
    else
      enum_add "$key" Service REG_SZ usbser
    fi
    enum_add "$key\\Device Parameters" PortName REG_SZ "COM$port"
    log "adapter behind COM$port: $kind${timer:+ at $timer ms}"
  done
}
remove_adapters() {
  local key
  for key in "${enum_made[@]}"; do
    "$WINE" reg delete "$ENUM_KEY\\$key" /f </dev/null >/dev/null 2>&1 || true
  done
  enum_made=()
}

given_file='' image_sha='' run_from=''
sim_pids=() sim_stamps=()
qpkload_pid='' all_stamps=''
cleanup() {
  end_processes "$qpkload_pid ${sim_pids[*]}" "$all_stamps"
  remove_adapters
  remove_port_links
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Each receiver's files in a folder named after its port; these switch the
# simulator functions of lib.sh to receiver I.
use_receiver() { # I
  use_port_receiver "$1"
  answered='' silence_note=''
  result=ok
  case ${results[$1]} in
    silent) result=incomplete answered=0 ;;
    cut) result=incomplete answered=5 silence_note='then nothing more' ;;
    gone) result=incomplete answered=129 ;;
    untouched) result=incomplete ;;
  esac
  read -r -a sim_options <<<"${port_options[$1]}"
}

# (A UTF-8 locale, so that Wine hands the file's name over as it is.)
readonly LOG_BEFORE='{"cut":'
start_qpkload() {
  local path=$image list='' extra=()
  [ "$file" != absent ] || path=$base/absent.qpk
  if [ -z "$device" ]; then
    list=$(printf 'COM%s,' "${ports[@]}")
    device=${list%,}
  fi
  # The file as qpkload.exe is given it, and the SHA-256 of the image every
  # start must name.
  given_file=$(windows_path "$path" "$path_form")
  [ ! -f "$path" ] || image_sha=$(sha256sum "$path" | cut -d' ' -f1)
  if [ -n "$log" ]; then
    printf '%s' "$LOG_BEFORE" >"$base/units.jsonl"
    extra=(--log "$(windows_path "$base/units.jsonl" "$path_form")")
  fi
  run_from=$(date +%s)
  (cd "$base" && LC_ALL=C.UTF-8 exec "$root/scripts/wine-run.sh" "$qpkload" --device "$device" \
    "${options[@]}" "${extra[@]}" "$given_file") >"$base/qpkload.out" 2>"$base/qpkload.err" &
  qpkload_pid=$!
  log "qpkload.exe --device $device ${options[*]} started"
}

# A load lasts as long as its receivers keep asking; once every simulator
# that must end by itself has, qpkload.exe must end soon.
wait_for_loads() {
  local i busy=yes
  while [ -n "$busy" ] && kill -0 "$qpkload_pid" 2>/dev/null; do
    busy=
    for i in "${!ports[@]}"; do
      [ "${results[$i]}" = untouched ] || ! kill -0 "${sim_pids[$i]}" 2>/dev/null || busy=yes
    done
    nap 0.05
  done
  expect_qpkload_exit 15 "the end of the loads"
}

check_output() {
  local out=$base/qpkload.out err=$base/qpkload.err
  [ -z "$refusal" ] || grep -qF -- "$refusal" "$err" || fail "stderr does not say \"$refusal\""
  ! grep -q $'\e' "$out" "$err" || fail "an escape character in the output to a file"
  ! grep -qF "latency timer" "$out" || [ "$step" = list ] || fail "stdout tells of the latency timer"
  local others=$err
  if [ -n "$notice" ]; then
    local count
    count=$(tr -d '\r' <"$err" | grep -cxF -- "$notice" || true)
    if [ "$count" = 1 ]; then
      log "notice: $(grep -F -- "$notice" "$err" | tr -d '\r')"
    else
      fail "stderr holds the notice $count times, expected once: $(cat "$err")"
    fi
    others=$base/qpkload.err.others
    tr -d '\r' <"$err" | grep -vxF -- "$notice" >"$others" || true
  fi
  if [ "$expected_status" -eq 0 ]; then
    [ ! -s "$others" ] || fail "qpkload.exe wrote to stderr: $(cat "$others")"
  else
    [ -s "$err" ] || fail "qpkload.exe ended with $expected_status without a word on stderr"
    log "stderr: $(head -n1 "$err" | tr -d '\r')"
  fi
  if [ "${options[*]}" = --json ]; then
    check_json
  elif [ "$step" = load ] && [ "$expected_status" -eq 0 ] && [ "${options[*]}" != --quiet ]; then
    grep -qF -- "${T_SUCCESS%   }" "$out" || fail "qpkload.exe did not print the success text"
  fi
}

# Every stdout line is one JSON object; each device's finished event has the
# outcome its receiver saw, each start names the file as given and the
# SHA-256 of the image (every receiver that completed started), and the
# summary has the exit status. With a log, its records agree.
check_json() {
  local expected='' i names
  # Each device as the command line named it.
  IFS=, read -r -a names <<<"$device"
  for i in "${!ports[@]}"; do
    expected+="${names[$i]}=${results[$i]} "
  done
  local verdict
  if verdict=$(python3 "$root/tests/e2e/check.py" run-events "$base/qpkload.out" "$expected_status" \
    "$given_file" "$image_sha" $expected); then
    log "$verdict"
  else
    fail "JSON output: $verdict"
  fi
  if [ -n "$log" ]; then
    tr -d '\r' <"$base/qpkload.out" >"$base/events.jsonl"
    if verdict=$(python3 "$root/tests/e2e/check.py" unit-log "$base/units.jsonl" "$LOG_BEFORE" \
      "$base/events.jsonl" "$given_file" "$image_sha" "$run_from" "$(date +%s)"); then
      log "--log: $verdict"
    else
      fail "the log's records: $verdict"
    fi
  fi
}

# The simulators' verdicts, each as its row says.
check_receivers() {
  local i
  for i in "${!ports[@]}"; do
    use_receiver "$i"
    case ${results[$i]} in
      ok)
        check_sim
        ;;
      silent | cut)
        check_sim
        check_silence
        ;;
      gone)
        check_sim
        [ "$(summary blocks)" = "$answered" ] ||
          fail "receiver_sim got $(summary blocks) blocks, expected $answered"
        ;;
      untouched)
        check_sim 0
        grep -q "stopped by a signal" "$work/sim.err" || fail "receiver_sim ended before it was stopped"
        [ "$(summary time)" = 0.000s ] || fail "receiver_sim sent START"
        ;;
    esac
  done
}

finish() {
  if ((failures > 0)); then
    local f
    for f in "$base"/qpkload.out "$base"/qpkload.err "$base"/COM*/sim.out "$base"/COM*/sim.err; do
      [ ! -f "$f" ] || { echo "---- ${f#"$base"/} (last lines)"; tail -n 20 "$f"; }
    done
    echo "scenario $name: $failures check(s) failed"
    exit 1
  fi
  log "scenario $name: passed"
  exit 0
}

# ---------------------------------------------------------------- the runs
add_adapters
if [ "$step" = list ]; then
  # The prefix maps COM1, COM2, COM12 and COM13 (scripts/wine-prefix.sh);
  # the listing has them by number, each with the device behind it, and the
  # adapter the device tree records behind COM12 and COM13.
  (cd "$base" && exec "$root/scripts/wine-run.sh" "$qpkload" --list) \
    >"$base/qpkload.out" 2>"$base/qpkload.err" && status=0 || status=$?
  [ "$status" -eq 0 ] || fail "qpkload.exe --list ended with $status"
  tr -d '\r' <"$base/qpkload.out" >"$base/list.txt"
  log "--list: $(tr '\n' '|' <"$base/list.txt")"
  expected_lines=(
    'COM2   \Device\Serial1'
    'COM12  \Device\Serial11  USB 0403:6001  FTDI  (FTSER2K)  latency timer 16 ms: slow'
    '    an administrator sets it to 1 in Device Manager > Ports (COM & LPT) > the port (COM12) > Properties > Port Settings > Advanced > Latency Timer (msec)'
    'COM13  \Device\Serial12  USB 2341:0043  CDC ACM  (usbser)'
  )
  for line in "${expected_lines[@]}"; do
    grep -qxF -- "$line" "$base/list.txt" || fail "--list has no line \"$line\""
  done
  [ "$(grep -c 'latency timer' "$base/list.txt")" = 1 ] || fail "--list names a timer not recorded"
  order=$(grep -oE '^COM[0-9]+' "$base/list.txt" | tr '\n' ' ')
  [ "$order" = "$(grep -oE '^COM[0-9]+' "$base/list.txt" | sort -t M -k 2 -n | tr '\n' ' ')" ] ||
    fail "--list is not by number: $order"
  check_output
  finish
fi

for i in "${!ports[@]}"; do
  use_receiver "$i"
  mkdir -p "$work"
  rm -f "$sim_link"
  # Every simulator writes the same image (the same seed) before it starts.
  start_sim
  sim_pids[$i]=$sim_pid
  sim_stamps[$i]=$stamp_pids
  all_stamps+=" $stamp_pids"
done
start_qpkload
case $step in
  ctrl_c)
    use_receiver 0
    expect_opening_frame
    nap 0.5
    check_cpu "$qpkload_pid" qpkload.exe 2 "it waits for the receiver" "$IDLE_CPU_MAX_PERCENT"
    # Wine turns SIGINT into the console's Ctrl-C.
    kill -INT "$qpkload_pid"
    expect_qpkload_exit 5 "Ctrl-C"
    ;;
  *)
    if [ "${results[*]}" = untouched ]; then
      expect_qpkload_exit 10 "a load that cannot start"
      use_receiver 0
      sim_holds_slave || fail "qpkload.exe opened COM12"
    else
      wait_for_loads
    fi
    ;;
esac
check_output
check_receivers
finish

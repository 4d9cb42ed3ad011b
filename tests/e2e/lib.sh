#!/usr/bin/env bash
# The one shell library of the end-to-end tests, sourced after
# scripts/preamble.sh by every scenario script (loader.exe's scenario.sh,
# qpkload's qpkload-scenario.sh, qpkload-station.sh, qpkload-win-scenario.sh,
# qpkload-win-lines.sh, win32-smoke.sh, the package and
# service checks): the status texts and limits both loaders share, the log
# and the count of failed checks, the waits for a program's end, the Windows
# side's helpers (a path as Windows names it, the window probe), the receiver
# simulator's side of a run, and the list of a script's scenarios for CMake.
#
# A scenario with a receiver sets: work (its folder), image, image_size,
# sim_options (an array), sim_exe, sim_link (the link to the pty's slave),
# result (ok or incomplete) and answered (blocks before the end), and calls
# start_sim, then check_sim and the checks after it.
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
# The loader's watchdog: a 1600 ms timer; the fourth tick after the
# receiver's last frame ends the transfer, so more than 4.8 s and at most
# 6.4 s after that frame.
readonly WATCHDOG_MIN_MS=4800 WATCHDOG_MAX_MS=6400
# On top of 6.4 s: the line's close reaching the simulator and scheduling on
# a loaded machine.
readonly WATCHDOG_SLACK_MS=250
# A receiver that stops reading still has requests on their way; the loader
# takes and answers them until the line is full, within this time.
readonly LINE_FILL_MS=500
# Exit statuses of qpkload and of loader.exe in auto mode.
readonly EXIT_COMPLETED=0 EXIT_SILENT=10 EXIT_PORT_FAILED=11 EXIT_NO_FILE=12 EXIT_READ_FAILED=13
readonly EXIT_PAST_END=14 EXIT_STOPPED=15

# The polling loops below run for seconds in every row, on a machine busy
# with the programs under test: they start no process of their own to pause
# or to read the clock.
# Microseconds since the epoch, from the shell's own clock.
read_clock() { now_us=${EPOCHREALTIME/[.,]/}; }
# A pause of SECONDS: a read that times out on a pipe nobody writes to (this
# shell holds its write end, so the read never sees an end of file).
exec {nap_fd}<> <(:)
nap() { read -r -t "$1" -u "$nap_fd" _ || true; }
# FILE's text in $content, read by the shell itself (empty when FILE is not there).
read_whole() { # FILE
  content=''
  IFS= read -r -d '' content 2>/dev/null <"$1" || true
}
# Whether FILE holds TEXT (a fixed string).
file_has() { # FILE TEXT
  local content
  read_whole "$1"
  [[ $content == *"$2"* ]]
}

read_clock
started_us=$now_us
log() {
  read_clock
  printf '[%6d ms] %s\n' $(((now_us - started_us) / 1000)) "$*"
}
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# A scenario's cleanup: ends the programs PIDS at once, then waits for them
# and for the stamp readers STAMPS, which end with their simulator's output.
end_processes() { # PIDS STAMPS (each a blank-separated list)
  local pid
  for pid in $1; do
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  for pid in $2; do
    wait "$pid" 2>/dev/null || true
  done
}

# Waits up to $2 seconds for the child $1 to end; its status lands in $status.
wait_exit() {
  read_clock
  local deadline=$((now_us + $2 * 1000000))
  while kill -0 "$1" 2>/dev/null; do
    read_clock
    ((now_us < deadline)) || return 1
    nap 0.05
  done
  status=0
  wait "$1" || status=$?
}

# The status of COMMAND, ended after SECONDS (124 then).
run_for() { # SECONDS COMMAND...
  local seconds=$1
  shift
  status=0
  timeout -k 5 "$seconds" "$@" || status=$?
}

# Waits up to SECONDS for qpkload ($qpkload_pid; $qpkload_name, "qpkload"
# unless set) to end, and checks its status against $expected_status.
expect_qpkload_exit() { # SECONDS WHY
  local name=${qpkload_name:-qpkload}
  if ! wait_exit "$qpkload_pid" "$1"; then
    fail "$name still runs $1 s after $2"
    return
  fi
  qpkload_ended_at=$EPOCHREALTIME
  qpkload_pid=
  log "$name ended with status $status ($2)"
  [ "$status" -eq "$expected_status" ] || fail "$name exit status $status, expected $expected_status"
}

# A path of this machine as a Windows program under Wine names it (drive Z:
# is /); FORM "verbatim" gives the \\?\ form, which takes any length.
windows_path() { # PATH [dos|verbatim]
  [ "${2:-dos}" = dos ] || printf '\\\\?\\'
  printf 'Z:%s' "${1//\//\\}"
}

# The window probe (tests/e2e/LoaderProbe.cpp) of the helper tree, in the
# Wine prefix of the tree under test (scripts/wine-env.sh sets both).
probe() {
  local status=0
  LC_ALL=C.UTF-8 "$root/scripts/wine-run.sh" "$LOADER_HELPER_TREE/tests/e2e/loader_probe.exe" "$@" ||
    status=$?
  # 1 and 2 are the probe's own answers, said on its standard error; any
  # other status is the probe (or Wine under it) dying, and would pass unseen.
  ((status <= 2)) || echo "loader_probe $*: ended with status $status" >&2
  return "$status"
}

# The scenario names of SCRIPT: the labels of its "case $name in" block, one
# a line; each script prints them for --list, and CMake makes a test of each.
scenario_names() { # SCRIPT
  sed -n '/^case \$\(name\|row\) in$/,/^esac$/p' "$1" |
    sed -n 's/^  \([a-z0-9_][a-z0-9_ |]*\))\( .*\)\{0,1\}$/\1/p' | tr -d ' ' | tr '|' '\n'
}

# A script's first words: given --list, it prints its scenario names and ends.
list_scenarios_when_asked() { # ARGUMENT...
  [ "${1:-}" != --list ] || {
    scenario_names "$0"
    exit 0
  }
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
  "$sim_exe" --image "$image" --create-image "$image_size" --link "$sim_link" \
    --max-ms 150000 "${sim_options[@]}" >"$work/sim-out.fifo" 2>"$work/sim-err.fifo" &
  sim_pid=$!
  local i
  for ((i = 0; i < 100; i++)); do
    if file_has "$work/sim.out" ' SLAVE ' && [ -L "$sim_link" ]; then
      log "receiver_sim $image_size ${sim_options[*]}: $(grep -o 'SLAVE .*' "$work/sim.out")"
      return 0
    fi
    kill -0 "$sim_pid" 2>/dev/null || break
    nap 0.05
  done
  echo "receiver_sim did not start"
  cat "$work/sim.err"
  exit 1
}

# Several receivers, one on each of the ports PORTS (COMn), each with its
# files in a folder named after its port: switches the simulator functions
# here to receiver I, as start_sim left it in sim_pids and sim_stamps.
use_port_receiver() { # I
  work=$base/COM${ports[$1]}
  sim_link=$LOADER_PORTS_DIR/line${ports[$1]}
  sim_pid=${sim_pids[$1]:-}
  # Its output's readers: a summary is read only once they have written it.
  stamp_pids=${sim_stamps[$1]:-}
}
# The pty's slave that the simulator whose output is FILE plays on, in
# $slave_path (empty before it has said).
read_slave_path() { # FILE
  local content
  read_whole "$1"
  slave_path=''
  [[ ! $content =~ SLAVE\ ([^[:space:]]+) ]] || slave_path=${BASH_REMATCH[1]}
}
# The pty behind port N (12 for COM12).
slave_of() {
  read_slave_path "$base/COM$1/sim.out"
  echo "$slave_path"
}
# The links of the ports PORTS, and what is left of their receivers' pipes.
remove_port_links() {
  local port
  for port in "${ports[@]}"; do
    rm -f "$LOADER_PORTS_DIR/line$port"
  done
  rm -f "$base"/*/*.fifo
}

# The simulator holds its own end of the pty open until the loader's opening
# frame arrives.
sim_holds_slave() {
  local fd slave_path
  read_slave_path "$work/sim.out"
  [ -n "$slave_path" ] || return 1
  for fd in /proc/"$sim_pid"/fd/*; do
    [[ ! $fd -ef $slave_path ]] || return 0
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
    nap 0.05
  done
  fail "no opening frame reached receiver_sim"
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
    # The image the receiver asks for: a sparse file may be larger on disk.
    local bytes
    bytes=$(numfmt --from=iec "$image_size")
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

# Waits up to $2 seconds for the simulator to write TEXT ($1) to sim.err.
wait_sim_note() { # TEXT SECONDS
  local i
  for ((i = 0; i < $2 * 20; i++)); do
    ! file_has "$work/sim.err" "$1" || return 0
    nap 0.05
  done
  fail "receiver_sim never noted \"$1\""
  return 1
}

# The CPU process PID spends over SECONDS, as a percentage of a core; at most
# MAX_PERCENT. On a loaded machine the end of a start can run late, so the
# window opens once the process has spent nothing for half a second (or after
# SETTLE_SECONDS, 5 unless given: a spinning thread never settles, and then
# fails the check).
check_cpu() { # PID NAME SECONDS WHAT MAX_PERCENT [SETTLE_SECONDS]
  local t0 p0 t1 p1 percent settled i
  settled=$(cpu_ticks "$1")
  for ((i = 0; i < ${6:-5} * 2; i++)); do
    sleep 0.5
    p0=$(cpu_ticks "$1")
    [ "$p0" != "$settled" ] || break
    settled=$p0
  done
  t0=$(date +%s%N) p0=$(cpu_ticks "$1")
  sleep "$3"
  t1=$(date +%s%N) p1=$(cpu_ticks "$1")
  percent=$(awk -v p=$((p1 - p0)) -v hz="$(getconf CLK_TCK)" -v ns=$((t1 - t0)) \
    'BEGIN { printf "%.1f", 100 * p / hz / (ns / 1e9) }')
  log "$2 CPU $percent% of a core while $4"
  awk -v p="$percent" -v max="$5" 'BEGIN { exit !(p < max) }' ||
    fail "$2 spends $percent% of a core while $4 (at most $5%)"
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
    from=$(line_time sim.err "${silence_note:-fault silence: no more requests}")
    to=$(line_time sim.out "receiver_sim: result=")
    p99_ms=$(($(summary latency_p99_us) / 1000 + 1))
    check_watchdog_ms "$(awk -v a="$from" -v b="$to" 'BEGIN { printf "%d", (b - a) * 1000 }')" \
      $((WATCHDOG_MIN_MS - p99_ms)) "last answer to close"
  fi
}

# The receiver stopped reading: its requests still come in and are answered
# until the line is full, then a write is held until the load ends. The
# loader closes the line once the watchdog fires, counted from the last
# request it took.
check_stall() {
  local from to
  from=$(line_time sim.err "left unread")
  to=$(line_time sim.out "receiver_sim: result=")
  check_watchdog_ms "$(awk -v a="$from" -v b="$to" 'BEGIN { printf "%d", (b - a) * 1000 }')" \
    "$WATCHDOG_MIN_MS" "last request to close" "$LINE_FILL_MS"
}


# A Mosquitto broker of the test's own on 127.0.0.1 and a free port, its
# configuration and log in FOLDER: sets broker_port and broker_pid once it
# takes connections.
start_broker() { # FOLDER
  local i
  broker_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$broker_port" >"$1/mosquitto.conf"
  mosquitto -c "$1/mosquitto.conf" >"$1/broker.log" 2>&1 &
  broker_pid=$!
  for ((i = 0; i < 100; i++)); do
    ! (exec 3<>"/dev/tcp/127.0.0.1/$broker_port") 2>/dev/null || return 0
    nap 0.05
  done
  fail "the broker of $1 takes no connection (its log: $1/broker.log)"
}

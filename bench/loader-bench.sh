#!/usr/bin/env bash
# loader-bench.sh WIN_TREE
#
# Figures of the whole program, loader.exe under Wine in WIN_TREE's prefix,
# serving receiver_sim over the pty behind COM1 (printed, not asserted):
#
# echo     the floor: echo_floor.exe (a bare Win32 echo, no loader code)
#          against `line_peer pingpong`, from a 12-byte request to the first
#          and the last byte of its 263-byte answer; back to back and with
#          24 ms gaps (the pace of a transfer at 115200 baud); blocking and
#          overlapped I/O, the answer in one write, and overlapped in the
#          three writes of a frame as the loader sends it
# unpaced  `loader.exe FILE` loads a 1 MiB image in 255-byte blocks (random
#          order): the simulator's answer latency (median, p99), blocks/s
# paced    the same at 115200 baud: the time against the line-rate minimum;
#          first the transfer core natively (paced_native, the same 1 MiB),
#          which shows what the test bed itself adds
# idle     CPU and context switches a second (wake-ups) of the loader.exe
#          process, and the CPU of the prefix's wineserver, while it waits for
#          a receiver that is switched off; beside the floor: echo_floor.exe
#          waiting in a pending overlapped read
# station-idle  the same of station.exe with four tiles (COM12 to COM15)
#          whose receivers are switched off, beside the same floor
#
# Everything runs without and with the modem-line shim (LOADER_MODEM_LINES=1)
# except the paced loader.exe run (about 100 s or more each): PACED_SHIMS
# says which ("0" by default, "0 1" for both). LOADER_BENCH_RUNS picks the
# runs (default "echo unpaced paced idle station-idle"; "echo-idle" adds the floor's own
# CPU while it waits in a read).
#
# The native helpers come from $LOADER_NATIVE_TREE (default: the native tree
# next to WIN_TREE). The prefix's server is started if it is not running, and
# left running; the script starts its own X server and ends every process it
# started. Its files stay in WIN_TREE/bench-work/.
source "$(dirname "$0")/../scripts/preamble.sh"
expect_args 1 1 "loader-bench.sh WIN_TREE" "$@"
use_tree "$1" wine
source "$root/scripts/xvfb.sh"
source "$root/scripts/process-cpu.sh"
source "$root/bench/bench-run.sh"

readonly IMAGE_SIZE=1M IMAGE_BYTES=$((1 << 20)) BLOCK=255 BAUD=115200
readonly NATIVE_KIB=$((IMAGE_BYTES / 1024))
readonly ECHO_ROUND_TRIPS=2000 ECHO_GAP_ROUND_TRIPS=100 ECHO_GAP_MS=24
readonly IDLE_SETTLE_S=2 IDLE_SAMPLE_S=10
paced_shims=${PACED_SHIMS-0}
runs=${LOADER_BENCH_RUNS:-echo unpaced paced idle station-idle}

sim_exe=$LOADER_NATIVE_TREE/sim/receiver_sim
peer_exe=$LOADER_NATIVE_TREE/tests/winebed/line_peer
paced_native_exe=$LOADER_NATIVE_TREE/bench/paced_native
echo_exe=$tree/bench/win/echo_floor.exe
for exe in "$sim_exe" "$peer_exe" "$paced_native_exe" "$tree/loader.exe" "$tree/station.exe" \
  "$echo_exe"; do
  if [ ! -f "$exe" ]; then
    echo "loader-bench: $exe is missing (build the native and Windows trees)" >&2
    exit 1
  fi
done

work=$tree/bench-work
rm -rf "$work"
mkdir -p "$work"
image=$work/firmware.qpk
settings_file=$WINEPREFIX/drive_c/Temp/SerialPort.ini
saved_settings=$work/saved-settings.ini

# The wineserver of this prefix: its working folder is named after the
# prefix's device and inode.
prefix_wineserver() {
  local suffix pid device inode
  read -r device inode < <(stat -c '%d %i' "$WINEPREFIX")
  suffix=$(printf 'server-%x-%x' "$device" "$inode")
  for pid in $(pgrep -x wineserver64; pgrep -x wineserver); do
    case $(readlink "/proc/$pid/cwd" 2>/dev/null) in
      */"$suffix") echo "$pid" && return 0 ;;
    esac
  done
}

# Children of ours that may still run: the Windows program, the simulator,
# the line peer.
win_pid='' sim_pid='' peer_pid='' station_sims=()
end_children() {
  end_child "$win_pid"
  end_child "$sim_pid"
  end_child "$peer_pid"
  win_pid='' sim_pid='' peer_pid=''
}
cleanup() {
  end_children
  local pid
  for pid in "${station_sims[@]}"; do
    end_child "$pid"
  done
  rm -f "$LOADER_PORTS_DIR"/line{1,12,13,14,15} "$work/peer.txt"
  rm -f "$WINEPREFIX/drive_c/Temp/station-results.jsonl" # station.exe's, of the idle run
  if [ -f "$saved_settings" ]; then
    cp "$saved_settings" "$settings_file"
  else
    rm -f "$settings_file"
  fi
  stop_xvfb
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The display first: the prefix's desktop is made on it.
start_xvfb
"$root/scripts/wine-prefix.sh" "$tree" start # keeps a server that runs already
[ ! -f "$settings_file" ] || cp "$settings_file" "$saved_settings"
# COM1 at 115200 baud; the empty marker in the loader's working folder keeps
# it from writing the defaults over them.
mkdir -p "$(dirname "$settings_file")"
printf '[SERIALPORT]\r\nPORT=0\r\nSPEED=%s\r\nPATH=\r\n' "$BAUD" >"$settings_file"
: >"$work/SerialPort.ini"

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
now_ns() { date +%s%N; }
shim_name() { if [ "$1" = 1 ]; then echo "shim on "; else echo "shim off"; fi; }

# Waits up to $2 seconds for the child $1 to end; its status lands in $status.
# Waits up to $2 seconds for the child $1 to end; its status lands in
# $status. No polling: a loop of sleeps and forks beside a transfer shows up in
# its latencies (every few blocks, several milliseconds late). A child still
# running at the end is stopped, and the call fails.
wait_exit() {
  local flag=$work/.wait-timed-out
  rm -f "$flag"
  (sleep "$2" && : >"$flag" && kill -TERM "$1" && sleep 2 && kill -KILL "$1") \
    </dev/null >/dev/null 2>&1 &
  local watchdog=$!
  status=0
  wait "$1" || status=$?
  pkill -P "$watchdog" 2>/dev/null || true
  kill "$watchdog" 2>/dev/null || true
  wait "$watchdog" 2>/dev/null || true
  [ ! -f "$flag" ]
}

# Starts line_peer on COM1 with these arguments; its report lands in peer.txt.
start_peer() {
  rm -f "$work/peer.txt"
  "$peer_exe" --link "$LOADER_PORTS_DIR/line1" --status "$work/peer.txt" "$@" \
    </dev/null >/dev/null 2>&1 &
  peer_pid=$!
  local i
  for ((i = 0; i < 100; i++)); do
    grep -q ready "$work/peer.txt" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "loader-bench: line_peer did not start" >&2
  exit 1
}

# Starts a program of the tree under Wine in the background, in the work
# folder; its pid is the Wine process that runs it.
start_win() { # SHIM PROGRAM ARGUMENT...
  local shim=$1
  shift
  (cd "$work" && LOADER_MODEM_LINES=$shim exec "$root/scripts/wine-run.sh" "$@") \
    </dev/null >"$work/win.out" 2>"$work/win.err" &
  win_pid=$!
}

# ------------------------------------------------------------ echo floor
# MODE: blocking, overlapped, or three-writes (overlapped, the answer in the
# three writes of a frame).
echo_floor() { # MODE SHIM GAP_MS ROUND_TRIPS
  local mode=$1 shim=$2 gap=$3 round_trips=$4
  start_peer --gap-ms "$gap" pingpong "$round_trips"
  local args=()
  case $mode in
    overlapped) args=(overlapped) ;;
    three-writes) args=(overlapped --three-writes) ;;
  esac
  start_win "$shim" "$echo_exe" "${args[@]}"
  local ended="" report what="back to back"
  if ! wait_exit "$win_pid" 60; then
    end_child "$win_pid"
    ended="echo_floor.exe still ran after 60 s; "
  fi
  wait_exit "$peer_pid" 5 || end_child "$peer_pid"
  win_pid='' peer_pid=''
  report=$(cat "$work/peer.txt" 2>/dev/null || true)
  [ "$gap" = 0 ] || what="$gap ms gaps"
  if [ "${report%% *}" = "done" ]; then
    printf '  %-13s %s, %-13s %4d round trips: median %5d us, p99 %5d us; whole answer' \
      "$mode," "$(shim_name "$shim")" "$what:" "$round_trips" \
      "$(field first_byte_median_us "$report")" "$(field first_byte_p99_us "$report")"
    printf ' median %5d us, p99 %5d us\n' "$(field whole_answer_median_us "$report")" \
      "$(field whole_answer_p99_us "$report")"
  else
    echo "  $mode, $(shim_name "$shim"), $what: no figures ($ended line_peer:" \
      "${report:-no report}; echo_floor.exe: $(cat "$work/win.out" "$work/win.err" | tr '\n' ' '))"
  fi
}

# One whole transfer by `loader.exe FILE`; the simulator's summary line lands
# in $summary (empty when the transfer failed).
transfer() { # SHIM SECONDS SIMULATOR_OPTION...
  local shim=$1 seconds=$2
  shift 2
  start_sim "$LOADER_PORTS_DIR/line1" --order random --max-ms $((seconds * 1000)) "$@"
  start_win "$shim" "$tree/loader.exe" "$(windows_path "$image")"
  local loader_status=running
  if wait_exit "$win_pid" $((seconds + 10)); then
    loader_status=$status
  else
    end_child "$win_pid"
  fi
  win_pid=''
  wait_exit "$sim_pid" 10 || end_child "$sim_pid"
  sim_pid=''
  summary=$(grep 'receiver_sim: result=' "$work/sim.out" || true)
  if [ "$(field result "$summary")" != ok ] || [ "$loader_status" != 0 ]; then
    echo "  $(shim_name "$shim"): the transfer did not complete (loader.exe status" \
      "$loader_status): ${summary:-no summary}; $(tail -n 3 "$work/sim.err" | tr '\n' ' ')"
    summary=''
  fi
}

unpaced() { # SHIM
  transfer "$1" 120
  [ -n "$summary" ] || return 0
  printf '  %s: %4d blocks/s, latency median %5d us, p99 %5d us (%s)\n' "$(shim_name "$1")" \
    "$(field blocks_per_s "$summary")" "$(field latency_median_us "$summary")" \
    "$(field latency_p99_us "$summary")" "$(field time "$summary")"
}

paced_native() {
  local summary
  summary=$("$paced_native_exe" "$NATIVE_KIB" 2>&1 | grep 'receiver_sim: result=' || true)
  if [ "$(field result "$summary")" = ok ]; then
    print_paced "native core, $NATIVE_KIB KiB" $((NATIVE_KIB * 1024)) "$summary"
  else
    echo "  native core: the transfer did not complete: ${summary:-no summary}"
  fi
}

paced() { # SHIM
  transfer "$1" 300 --baud "$BAUD"
  [ -n "$summary" ] || return 0
  print_paced "loader.exe, $IMAGE_SIZE, $(shim_name "$1")" "$IMAGE_BYTES" "$summary"
}

# ------------------------------------------------------------ idle CPU
# Samples the CPU of the Windows program $win_pid (named $2) and of the
# prefix's wineserver, once the program has settled; then ends the program.
sample_idle() { # LABEL PROGRAM_NAME
  local server i
  server=$(prefix_wineserver)
  for ((i = 0; i < 100; i++)); do
    [ "$(cat "/proc/$win_pid/comm" 2>/dev/null)" != "$2" ] || break
    sleep 0.05
  done
  if [ "$(cat "/proc/$win_pid/comm" 2>/dev/null)" != "$2" ] || [ -z "$server" ]; then
    echo "  $1: $2 or its wineserver not found"
    end_children
    return 0
  fi
  sleep "$IDLE_SETTLE_S"
  # The first program a fresh server starts may be started over under a new
  # pid while the prefix settles: follow it.
  [ "$(cat "/proc/$win_pid/comm" 2>/dev/null)" = "$2" ] || win_pid=$(pgrep -n -x "$2" || true)
  local t0 p0 s0 w0 t1 p1 s1 w1
  t0=$(now_ns) p0=$(cpu_ticks "$win_pid") s0=$(cpu_ticks "$server") w0=$(switches "$win_pid")
  sleep "$IDLE_SAMPLE_S"
  t1=$(now_ns) p1=$(cpu_ticks "$win_pid") s1=$(cpu_ticks "$server") w1=$(switches "$win_pid")
  end_children
  awk -v label="$1" -v name="$2" -v ns=$((t1 - t0)) -v hz="$(getconf CLK_TCK)" \
    -v p=$((p1 - p0)) -v s=$((s1 - s0)) -v w=$((w1 - w0)) 'BEGIN {
      wall = ns / 1e9
      printf "  %s: %s %.2f%% of a core (%.0f context switches/s), wineserver %.2f%%, over %.1f s\n",
        label, name, 100 * p / hz / wall, w / wall, 100 * s / hz / wall, wall
    }'
}

idle() { # SHIM
  # The receiver takes the opening frame and then stays switched off.
  start_sim "$LOADER_PORTS_DIR/line1" --start-delay-ms 600000 --hold-ms 0
  start_win "$1" "$tree/loader.exe" "$(windows_path "$image")"
  sample_idle "$(shim_name "$1")" loader.exe
}

# station.exe's tiles each wait for a receiver that takes the opening frame
# and then stays switched off: its watchdog timer ticks, nothing else runs.
station_idle() { # SHIM
  local port pid
  station_sims=()
  for port in 12 13 14 15; do
    start_sim "$LOADER_PORTS_DIR/line$port" --start-delay-ms 600000 --hold-ms 0
    station_sims+=("$sim_pid")
  done
  sim_pid=''
  start_win "$1" "$tree/station.exe" --device COM12,COM13,COM14,COM15 "$(windows_path "$image")"
  sample_idle "four tiles, $(shim_name "$1")" station.exe
  for pid in "${station_sims[@]}"; do
    end_child "$pid"
  done
  station_sims=()
}

echo_idle() { # MODE SHIM
  # The peer takes the floor's first byte and then sends nothing.
  start_peer capture 2
  local args=(--idle-end-ms 60000)
  [ "$1" = blocking ] || args+=("$1")
  start_win "$2" "$echo_exe" "${args[@]}"
  sample_idle "$1, $(shim_name "$2")" echo_floor.exe
}

# ------------------------------------------------------------ the runs
echo "loader.exe under Wine, COM1 = a pty, $(nproc) cores, load average" \
  "$(cut -d' ' -f1-3 /proc/loadavg); tree $tree"
for run in $runs; do
  case $run in
    echo)
      echo "echo floor: echo_floor.exe, 12-byte request to the first byte of a 263-byte answer"
      for mode in blocking overlapped three-writes; do
        for shim in 0 1; do
          echo_floor "$mode" "$shim" 0 "$ECHO_ROUND_TRIPS"
          echo_floor "$mode" "$shim" "$ECHO_GAP_MS" "$ECHO_GAP_ROUND_TRIPS"
        done
      done
      ;;
    unpaced)
      echo "unpaced: loader.exe FILE, $IMAGE_SIZE image, $BLOCK-byte blocks, random order"
      for shim in 0 1; do
        unpaced "$shim"
      done
      ;;
    paced)
      echo "paced at $BAUD baud, 10 bits a byte, $BLOCK-byte blocks, random order; the minimum" \
        "counts every frame with its sync bytes, START, ACK and COMPLETE included" \
        "($(wire_bytes "$IMAGE_BYTES") bytes for $IMAGE_SIZE); the time runs from START to" \
        "the line's close"
      paced_native
      for shim in $paced_shims; do
        paced "$shim"
      done
      ;;
    idle)
      # Beside its floor: a bare program waiting in a pending overlapped read,
      # which is what the loader's watcher does; its transfer thread waits on
      # the input signal alone.
      echo "idle: loader.exe FILE waiting for a receiver that is switched off, beside" \
        "echo_floor.exe waiting in a pending read; $IDLE_SAMPLE_S s after $IDLE_SETTLE_S s"
      for shim in 0 1; do
        idle "$shim"
        echo_idle overlapped "$shim"
      done
      ;;
    station-idle)
      echo "station idle: station.exe with four tiles waiting for receivers that are" \
        "switched off (under 1% of a core), beside echo_floor.exe waiting in a pending read;" \
        "$IDLE_SAMPLE_S s after $IDLE_SETTLE_S s"
      for shim in 0 1; do
        station_idle "$shim"
        echo_idle overlapped "$shim"
      done
      ;;
    echo-idle)
      echo "idle floor: echo_floor.exe waiting in a read, $IDLE_SAMPLE_S s after $IDLE_SETTLE_S s"
      for mode in blocking overlapped; do
        for shim in 0 1; do
          echo_idle "$mode" "$shim"
        done
      done
      ;;
    *)
      echo "loader-bench: unknown run $run" >&2
      exit 2
      ;;
  esac
done

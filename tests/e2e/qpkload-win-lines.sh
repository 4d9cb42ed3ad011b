#!/usr/bin/env bash
# qpkload-win-lines.sh BUILD_TREE
#
# qpkload.exe on every COM port Wine maps (COM1 to COM255), each a pty of
# its own whose receiver never starts: every line must open and send its
# opening frame, with nothing said on stderr (no line refused for want of a
# thread), and Ctrl-C must then end the run with 15 within a few seconds.
# In a 32-bit process each thread reserves its stack out of 2 GiB, and the
# console's Ctrl-C needs one more thread after all the lines' have started.
#
# Runs in a prefix of its own (BUILD_TREE/bedlines, a copy of the tree's, its
# ports mapped once), whose server it starts and ends; the tree's prefix must
# exist (scripts/wine-prefix.sh TREE start). Its files stay in
# BUILD_TREE/qpkload-win-lines until it runs again.
source "$(dirname "$0")/../../scripts/preamble.sh"
export LOADER_WINE_BED=lines
source "$root/tests/e2e/lib.sh"
expect_args 1 1 "qpkload-win-lines.sh BUILD_TREE" "$@"
use_tree "$1" wine

# Wine maps no COM port above COM255.
readonly FIRST_PORT=1 LAST_PORT=255
readonly OPEN_SECONDS=60 CTRL_C_SECONDS=5
lines=$((LAST_PORT - FIRST_PORT + 1))
qpkload=$tree/qpkload/qpkload.exe qpkload_name=qpkload.exe
if [ ! -f "$qpkload" ]; then
  echo "qpkload-win-lines: $qpkload is missing (scripts/build.sh win32)" >&2
  exit 1
fi
base=$tree/qpkload-win-lines
rm -rf "$base"
mkdir -p "$base"

# Seconds from the clock reading FROM ($EPOCHREALTIME) to TO, two decimals.
seconds_between() { # FROM TO
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'
}

ptys_pid='' qpkload_pid=''
cleanup() {
  [ -z "$qpkload_pid" ] || kill -KILL "$qpkload_pid" 2>/dev/null || true
  [ -z "$ptys_pid" ] || kill -TERM "$ptys_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  wineserver -k </dev/null >/dev/null 2>&1 || true
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The prefix (without a desktop: qpkload.exe has no window), then its ports,
# written in one import when they change; Wine maps them as its server starts.
DISPLAY='' "$root/scripts/wine-prefix.sh" "$tree" start
mapping="ports=$FIRST_PORT-$LAST_PORT:$LOADER_PORTS_DIR/line"
if [ "$(cat "$WINEPREFIX/.loader-lines" 2>/dev/null)" != "$mapping" ]; then
  {
    echo REGEDIT4
    echo
    echo '[HKEY_LOCAL_MACHINE\Software\Wine\Ports]'
    for ((n = FIRST_PORT; n <= LAST_PORT; n++)); do
      echo "\"COM$n\"=\"$(printf '%s' "$LOADER_PORTS_DIR/line$n" | sed 's/[\\"]/\\&/g')\""
    done
  } >"$WINEPREFIX/loader-lines.reg"
  "$WINE" regedit /S "$WINEPREFIX/loader-lines.reg" </dev/null >/dev/null 2>&1
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
  echo "$mapping" >"$WINEPREFIX/.loader-lines"
fi
DISPLAY='' "$root/scripts/wine-prefix.sh" "$tree" start
log "prefix $WINEPREFIX ready, COM$FIRST_PORT to COM$LAST_PORT mapped"

python3 "$root/tests/e2e/pty-lines.py" "$LOADER_PORTS_DIR" "$FIRST_PORT" "$lines" \
  >"$base/ptys.out" 2>"$base/ptys.err" &
ptys_pid=$!
for ((i = 0; i < 200; i++)); do
  file_has "$base/ptys.out" ready && break
  kill -0 "$ptys_pid" 2>/dev/null || { cat "$base/ptys.err"; exit 1; }
  nap 0.05
done
file_has "$base/ptys.out" ready || { fail "pty-lines.py made no $lines ptys"; exit 1; }

head -c 65536 /dev/urandom >"$base/firmware.qpk"
device=$(printf 'COM%s,' $(seq "$FIRST_PORT" "$LAST_PORT"))
(cd "$base" && exec "$root/scripts/wine-run.sh" "$qpkload" --device "${device%,}" \
  "$(windows_path "$base/firmware.qpk")") >"$base/qpkload.out" 2>"$base/qpkload.err" &
qpkload_pid=$!
started_at=$EPOCHREALTIME
log "qpkload.exe --device COM$FIRST_PORT,...,COM$LAST_PORT started"

# Every line's opening frame, the threads counted on the way; a refused line
# ends the wait a second later (the lines before it still opening).
opened=0 threads=0 refused=
read_clock
deadline=$((now_us + OPEN_SECONDS * 1000000))
while ((opened < lines)) && ((now_us < deadline)) && kill -0 "$qpkload_pid" 2>/dev/null; do
  nap 0.1
  read_whole "$base/ptys.out"
  [[ ! $content =~ opened\ ([0-9]+)$'\n'$ ]] || opened=${BASH_REMATCH[1]}
  read_whole "/proc/$qpkload_pid/status"
  [[ ! $content =~ Threads:[[:space:]]+([0-9]+) ]] || ((BASH_REMATCH[1] <= threads)) ||
    threads=${BASH_REMATCH[1]}
  read_clock
  if [ -z "$refused" ] && [ -s "$base/qpkload.err" ]; then
    refused=yes deadline=$((now_us + 1000000))
  fi
done
log "$opened of $lines lines opened after $(seconds_between "$started_at" "$EPOCHREALTIME") s;" \
  "$threads threads at most"
((opened == lines)) || fail "$opened of $lines lines sent their opening frame"
[ ! -s "$base/qpkload.err" ] || fail "qpkload.exe refused lines: $(sort -u "$base/qpkload.err" | head -n 3)"

# Wine turns SIGINT into the console's Ctrl-C.
kill -INT "$qpkload_pid" 2>/dev/null || true
sent=$EPOCHREALTIME
expected_status=$EXIT_STOPPED
expect_qpkload_exit "$CTRL_C_SECONDS" "Ctrl-C"
[ -n "$qpkload_pid" ] || log "$(seconds_between "$sent" "$qpkload_ended_at") s after Ctrl-C"
stopped=$(tr -d '\r' <"$base/qpkload.err" |
  grep -cE '^qpkload: COM[0-9]+: stopped before the receiver reported completion$' || true)
((stopped == lines)) || fail "stderr tells of $stopped stopped lines, expected $lines"

if ((failures > 0)); then
  echo "---- qpkload.err (first lines)"
  head -n 10 "$base/qpkload.err"
  exit 1
fi
log "passed"

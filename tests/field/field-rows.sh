#!/usr/bin/env bash
# field-rows.sh TREE ARCH_ROW
#
# One row of the field bed: qpkload in an emulated machine of ARCH (amd64:
# the native tree's; arm64: the arm64 .deb's; tests/field/make-guest.sh) on
# Debian's own kernel, through its real serial drivers (ftdi_sio to QEMU's
# FTDI adapter, 8250 to a 16550, the PL011 of arm64's virt machine), whose
# other end is TREE's receiver simulator on a pty of this machine. A row is
# named ARCH_NAME (amd64_ftdi_load: ctest's field.amd64.ftdi_load). A row's
# files (the guest's console among them) stay in TREE/field/ARCH_ROW until it
# runs again. Ends with 77 (not run, with the reason) where this machine
# cannot run the bed.
source "$(dirname "$0")/../../scripts/preamble.sh"
source "$root/tests/e2e/lib.sh"
source "$root/tests/field/lib.sh"
list_scenarios_when_asked "$@"
expect_args 2 2 "field-rows.sh TREE ARCH_ROW" "$@"
use_tree "$1"
row=$2 arch=${2%%_*}
sim_exe=$tree/sim/receiver_sim
require_programs field-rows.sh "$sim_exe" "$tree/qpkload/qpkload"

work=$tree/field/$row
rm -rf "$work"
mkdir -p "$work/row/field"
image=$work/row/field/image.qpk
sim_link=$work/line
sim_pid='' qemu_pid='' stamp_pids=''
sims=()
cleanup() {
  local sim
  for sim in "${sims[@]}"; do
    end_processes "${sim%%:*}" "${sim#*:}"
  done
  end_processes "$sim_pid $qemu_pid" "$stamp_pids"
}
trap cleanup EXIT
use_guest "$arch"
read_clock
row_started_us=$now_us

# The guest's script: qpkload on DEVICE, its status the script's, then the
# drivers' own lines.
load_script() { # DEVICE QPKLOAD-OPTION...
  local device=$1
  shift
  wait_for_device_text "$device"
  echo "qpkload --device $device $* /field/image.qpk"
  echo 'status=$?'
  echo "dmesg | grep -E 'ftdi|ttyUSB|ttyS|usb 1-'"
  echo 'exit $status'
}

# The 8250 driver's slots with no UART behind them (type 0, as the guest's
# "sysfs uart" lines say) are not in the listing on the console.
check_empty_slots_left_out() {
  local empty_slots slot
  empty_slots=$(sed -n 's/^sysfs uart \(ttyS[0-9]*\) type 0.*/\1/p' "$work/console.log")
  [ -n "$empty_slots" ] || fail "the guest's 8250 driver shows no empty slot"
  for slot in $empty_slots; do
    ! grep -aq "^/dev/$slot " "$work/console.log" || fail "--list shows the empty 16550 slot /dev/$slot"
  done
}

# The station's events on the console: UNITS finished events, each of a
# completed unit, and a summary holding TALLY.
check_station_events() { # UNITS TALLY
  local finished completed
  finished=$(grep -ac '"event":"finished"' "$work/console.log" || true)
  completed=$(grep -ac '"event":"finished".*"outcome":"completed"' "$work/console.log" || true)
  log "units finished in the guest: $finished, completed: $completed"
  [ "$finished" = "$1" ] && [ "$completed" = "$1" ] ||
    fail "$completed of $finished finished units completed, expected $1 of $1"
  grep -a '"event":"summary"' "$work/console.log" | grep "$2" >/dev/null ||
    fail "the summary does not say $2: $(grep -a '"event":"summary"' "$work/console.log")"
}

case $row in
  amd64_ftdi_load | arm64_ftdi_load)
    # 40,000 bytes byte-exact through ftdi_sio.
    image_size=40000 result=ok sim_options=()
    start_sim
    read_slave_path "$work/sim.out"
    load_script /dev/ttyUSB0 >"$work/row/field/run.sh"
    boot_guest ftdi "$slave_path"
    wait_guest 90
    [ "$guest_status" = "$EXIT_COMPLETED" ] || fail "qpkload in the guest ended with ${guest_status:-nothing}"
    check_sim
    ;;
  amd64_uart_load | arm64_uart_load)
    # 40,000 bytes byte-exact through the board's UART: on amd64 the 8250
    # driver, on a 16550 that QEMU clocks at the line's speed; on arm64 the
    # PL011 driver (uart-pl011). --list names the UART by what it is.
    image_size=40000 result=ok sim_options=()
    uart=/dev/ttyS1 uart_name=16550A
    [ "$arch" = amd64 ] || uart=/dev/ttyAMA0 uart_name=PL011
    start_sim
    read_slave_path "$work/sim.out"
    {
      wait_for_device_text $uart
      echo 'qpkload --list'
      load_script $uart --quiet
    } >"$work/row/field/run.sh"
    boot_guest uart "$slave_path"
    wait_guest 90
    [ "$guest_status" = "$EXIT_COMPLETED" ] || fail "qpkload in the guest ended with ${guest_status:-nothing}"
    check_sim
    listed=$(grep -a "^$uart " "$work/console.log" || true)
    log "listed: $listed"
    [[ $listed == *"on-board UART $uart_name "* ]] || fail "--list does not name $uart a $uart_name"
    ;;
  amd64_pci_load | arm64_pci_load)
    # A PCI card of two 16550s (8250_pci): 40,000 bytes byte-exact through
    # its first port, and --list showing both of its ports as the card's,
    # the 8250 driver's slots with no UART left out. The driver gives the
    # card's ports the first slots with no UART (ttyS1 and ttyS2 on amd64,
    # ttyS0 and ttyS1 on arm64), so the script finds its port by the PCI
    # device behind it.
    image_size=40000 result=ok sim_options=()
    start_sim
    read_slave_path "$work/sim.out"
    cat >"$work/row/field/run.sh" <<'SCRIPT'
qpkload --list
card=
for tty in /sys/class/tty/ttyS*; do
  case $(readlink "$tty/device") in *0000:00:*) card=/dev/${tty##*/} && break ;; esac
done
echo "the card's first port: $card"
for tty in /sys/class/tty/ttyS*; do echo "sysfs uart ${tty##*/} type $(cat $tty/type)"; done
qpkload --quiet --device "$card" /field/image.qpk
SCRIPT
    boot_guest pci "$slave_path"
    wait_guest 90
    [ "$guest_status" = "$EXIT_COMPLETED" ] || fail "qpkload in the guest ended with ${guest_status:-nothing}"
    check_sim
    card=$(sed -n "s/^the card's first port: \(.*\)$/\1/p" "$work/console.log" | tr -d '\r')
    log "the card's first port: $card"
    listed=$(grep -a '^/dev/ttyS' "$work/console.log" || true)
    log "listed: $listed"
    [[ $listed == *"$card  PCI card UART 16550A  (serial)"* ]] ||
      fail "--list does not name the card's port $card a 16550A on a PCI card (8250_pci: serial)"
    [ "$(grep -c ' PCI card UART 16550A  (serial)' <<<"$listed")" = 2 ] ||
      fail "--list does not show the card's two ports as such"
    check_empty_slots_left_out
    ;;
  amd64_ftdi_station | arm64_ftdi_station)
    # A station of 8 FTDI adapters on one controller, each with a receiver
    # that plays 3 units: qpkload --repeat on the glob loads all 24, and
    # ends with 0 on Ctrl-C once the 24th has finished. QEMU keeps its end
    # of each pty open whatever the guest does with the adapter, so the
    # receivers never see qpkload close a line between units.
    image_size=40000 result=ok
    sim_options=(--units 3 --unit-gap-ms 300 --order random --loader-close unseen)
    base=$work slaves=() sims=()
    for ((i = 0; i < 8; i++)); do
      work=$base/line$i
      mkdir -p "$work"
      sim_link=$work/line
      start_sim
      read_slave_path "$work/sim.out"
      slaves+=("$slave_path") sims+=("$sim_pid:$stamp_pids")
    done
    work=$base sim_pid='' stamp_pids=''
    {
      wait_for_device_text /dev/ttyUSB7
      station_script_text '/dev/ttyUSB*' 24
    } >"$work/row/field/run.sh"
    boot_guest ftdi "${slaves[@]}"
    wait_guest 90
    [ "$guest_status" = "$EXIT_COMPLETED" ] || fail "the station in the guest ended with ${guest_status:-nothing}"
    completed=$(grep -ac '"event":"finished".*"outcome":"completed"' "$work/console.log" || true)
    log "units completed in the guest: $completed"
    [ "$completed" = 24 ] || fail "$completed units completed, expected 24"
    # Each receiver's verdict covers its 3 units: the bytes of all three.
    image_size=120000 sim_wait=20
    [ "$guest_status" = "$EXIT_COMPLETED" ] || sim_wait=1
    for ((i = 0; i < 8; i++)); do
      work=$base/line$i sim_pid=${sims[i]%%:*} stamp_pids=${sims[i]#*:}
      check_sim $sim_wait
    done
    work=$base sim_pid='' stamp_pids=''
    ;;
  amd64_ftdi_replug | arm64_ftdi_replug)
    # The adapter pulled out between two units (device_del on QMP) and put
    # back (device_add of the same adapter on the same receiver): qpkload
    # --repeat says the line is unavailable meanwhile, then loads the next
    # unit; the unplug is no failed unit, and the run ends with 0.
    image_size=40000 result=ok sim_options=(--units 2 --unit-gap-ms 3000 --loader-close unseen)
    start_sim
    read_slave_path "$work/sim.out"
    {
      wait_for_device_text /dev/ttyUSB0
      station_script_text /dev/ttyUSB0 2
    } >"$work/row/field/run.sh"
    boot_guest ftdi "$slave_path"
    wait_console '"event":"finished"' 60 || fail "the first unit never finished"
    log "unplugging the adapter: $(qmp device_del '{"id":"ftdi0"}')"
    wait_console '"event":"unavailable"' 20 || fail "qpkload never said the line is unavailable"
    log "plugging it back: $(plug_ftdi ftdi0 c0)"
    wait_guest 90
    [ "$guest_status" = "$EXIT_COMPLETED" ] || fail "the station in the guest ended with ${guest_status:-nothing}"
    check_station_events 2 '"loaded":2,"failed":0'
    grep -a '"event":"unavailable"' "$work/console.log" | head -n 1 | sed 's/^/unavailable: /'
    image_size=80000
    check_sim
    ;;
  amd64_ftdi_late_plug | arm64_ftdi_late_plug)
    # Nothing plugged in at the start: qpkload --repeat on the glob
    # /dev/ttyUSB* (no udev here, so no /dev/serial/by-id) waits, says no
    # device matches yet, and loads the receiver of the adapter plugged in
    # later (device_add on QMP).
    image_size=40000 result=ok sim_options=(--loader-close unseen)
    start_sim
    read_slave_path "$work/sim.out"
    station_script_text '/dev/ttyUSB*' 1 >"$work/row/field/run.sh"
    boot_guest xhci "$slave_path"
    wait_console '"event":"unavailable"' 60 || fail "qpkload never said that no device matches yet"
    log "plugging the adapter in: $(plug_ftdi ftdi0 c0)"
    wait_guest 90
    [ "$guest_status" = "$EXIT_COMPLETED" ] || fail "the station in the guest ended with ${guest_status:-nothing}"
    check_station_events 1 '"loaded":1,"failed":0'
    check_sim
    ;;
  amd64_ftdi_switched_off | amd64_ftdi_noise | amd64_uart_stall | arm64_ftdi_switched_off | arm64_ftdi_noise)
    # The faults that matter, through a real driver, each ending as its pty
    # row does (tests/e2e/qpkload-scenario.sh: cut_byte, noise, stall): the
    # receiver switched off in the middle of a frame and the line silent
    # after it, noise on the line (both through ftdi_sio), a receiver that
    # stops reading (through 8250 on amd64: QEMU's FTDI and PL011, whose
    # other end cannot take more, stop the whole machine until it can; its
    # 16550 holds its transmitter full as a UART does). A silent or stalled
    # line ends at the watchdog, measured in the guest from qpkload's start:
    # the load itself takes a small part of a second.
    line=ftdi device=/dev/ttyUSB0
    case ${row#*_} in
      ftdi_switched_off)
        image_size=64K result=incomplete expected=$EXIT_SILENT answered=5
        sim_options=(--fault cut-byte --fault-at 5 --order random)
        ;;
      ftdi_noise)
        image_size=64K result=ok expected=$EXIT_COMPLETED answered=258
        sim_options=(--fault noise --order random)
        ;;
      uart_stall)
        image_size=64K result=incomplete expected=$EXIT_SILENT answered='' sim_options=(--fault stall)
        line=uart device=/dev/ttyS1
        ;;
    esac
    start_sim
    read_slave_path "$work/sim.out"
    cat >"$work/row/field/run.sh" <<SCRIPT
$(wait_for_device_text $device)
started=\$(cut -d' ' -f1 /proc/uptime)
qpkload --json --device $device /field/image.qpk
status=\$?
echo "qpkload ran from \$started to \$(cut -d' ' -f1 /proc/uptime)"
dmesg | grep -E 'ftdi|ttyUSB|ttyS1'
exit \$status
SCRIPT
    boot_guest $line "$slave_path"
    wait_guest 90
    [ "$guest_status" = "$expected" ] ||
      fail "qpkload in the guest ended with ${guest_status:-nothing}, expected $expected"
    grep -a '"event":"finished"' "$work/console.log" | grep "\"status\":$expected," >/dev/null ||
      fail "qpkload's finished event does not say status $expected"
    took_ms=$(sed -n 's/^qpkload ran from \([0-9.]*\) to \([0-9.]*\).*/\1 \2/p' "$work/console.log" |
      awk '{ printf "%d", ($2 - $1) * 1000 }')
    log "qpkload ran $took_ms ms in the guest"
    if [ "$expected" = "$EXIT_SILENT" ]; then
      ((took_ms >= WATCHDOG_MIN_MS && took_ms <= WATCHDOG_MAX_MS + LINE_FILL_MS + 1000)) ||
        fail "qpkload ended $took_ms ms after its start, not at its watchdog" \
          "($WATCHDOG_MIN_MS to $WATCHDOG_MAX_MS ms)"
    fi
    check_sim
    [ -z "$answered" ] || [ "$(summary blocks)" = "$answered" ] ||
      fail "receiver_sim got $(summary blocks) blocks, expected $answered"
    ;;
  amd64_ftdi_list | arm64_ftdi_list)
    # --list on the real sysfs: the adapter's ids, driver and latency timer
    # as the driver reports them. The receiver never hears from qpkload.
    image_size=1K result=incomplete sim_options=()
    start_sim
    read_slave_path "$work/sim.out"
    cat >"$work/row/field/run.sh" <<SCRIPT
$(wait_for_device_text /dev/ttyUSB0)
qpkload --list
echo "sysfs latency_timer \$(cat /sys/bus/usb-serial/devices/ttyUSB0/latency_timer)"
for tty in /sys/class/tty/ttyS*; do echo "sysfs uart \${tty##*/} type \$(cat \$tty/type)"; done
SCRIPT
    boot_guest ftdi "$slave_path"
    wait_guest 90
    [ "$guest_status" = 0 ] || fail "qpkload --list in the guest ended with ${guest_status:-nothing}"
    listed=$(grep -a '^/dev/ttyUSB0 ' "$work/console.log" || true)
    log "listed: $listed"
    [[ $listed =~ \ USB\ 0403:6001\  ]] || fail "--list shows no VID:PID 0403:6001 for /dev/ttyUSB0"
    [[ $listed == *'(ftdi_sio)'* ]] || fail "--list names no driver ftdi_sio for /dev/ttyUSB0"
    sysfs=$(sed -n 's/^sysfs latency_timer \([0-9]*\).*/\1/p' "$work/console.log")
    [ -n "$sysfs" ] || fail "the guest's sysfs shows no latency_timer"
    [[ $listed == *"latency timer $sysfs ms"* ]] ||
      fail "--list does not show the driver's latency timer ($sysfs ms)"
    check_empty_slots_left_out
    ;;
  amd64_ftdi_low_latency | arm64_ftdi_low_latency)
    # qpkload asks the driver for low latency (TIOCSSERIAL, ASYNC_LOW_LATENCY):
    # ftdi_sio then sets the adapter's timer to 1 ms, and its latency_timer
    # says 1 while the flag is up. Once qpkload is done the flag it found is
    # back, and with it the timer. Paced, so that the load lasts for samples.
    image_size=40000 result=ok sim_options=(--baud 115200)
    start_sim
    read_slave_path "$work/sim.out"
    timer=/sys/bus/usb-serial/devices/ttyUSB0/latency_timer
    cat >"$work/row/field/run.sh" <<SCRIPT
$(wait_for_device_text /dev/ttyUSB0)
echo "latency before \$(cat $timer)"
qpkload --quiet --device /dev/ttyUSB0 /field/image.qpk &
pid=\$!
seen=
while kill -0 \$pid 2>/dev/null; do
  now=\$(cat $timer)
  case " \$seen " in *" \$now "*) ;; *) seen="\$seen \$now" ;; esac
  sleep 0.05
done
wait \$pid
status=\$?
echo "latency during:\$seen"
echo "latency after \$(cat $timer)"
exit \$status
SCRIPT
    boot_guest ftdi "$slave_path"
    wait_guest 90
    [ "$guest_status" = "$EXIT_COMPLETED" ] || fail "qpkload in the guest ended with ${guest_status:-nothing}"
    check_sim
    before=$(sed -n 's/^latency before \([0-9]*\).*/\1/p' "$work/console.log")
    during=$(sed -n 's/^latency during:\(.*\)$/\1/p' "$work/console.log" | tr -d '\r')
    after=$(sed -n 's/^latency after \([0-9]*\).*/\1/p' "$work/console.log")
    log "latency_timer before the load: $before ms; during it:$during; after it: $after ms"
    [[ " $during " == *" 1 "* ]] || fail "the driver's timer never showed 1 ms while qpkload ran"
    [ -n "$before" ] && [ "$after" = "$before" ] ||
      fail "the timer is $after ms after qpkload, $before ms before it: the low-latency flag was not given back"
    ;;
  amd64_ftdi_unplug | arm64_ftdi_unplug)
    # The adapter pulled out mid-load (device_del on QEMU's monitor): the
    # driver hangs the tty up, qpkload says the device went away and ends
    # with 11. The receiver is paced, so that the load lasts long enough.
    image_size=200K result=incomplete sim_options=(--baud 57600 --max-ms 60000)
    start_sim
    read_slave_path "$work/sim.out"
    load_script /dev/ttyUSB0 --json >"$work/row/field/run.sh"
    boot_guest ftdi "$slave_path"
    wait_console '"event":"progress"' 60 || fail "the load in the guest never showed progress"
    log "unplugging the adapter: $(qmp device_del '{"id":"ftdi0"}')"
    wait_guest 60
    [ "$guest_status" = "$EXIT_PORT_FAILED" ] ||
      fail "qpkload in the guest ended with ${guest_status:-nothing}, expected $EXIT_PORT_FAILED"
    file_has "$work/console.log" '/dev/ttyUSB0 went away' || fail "qpkload did not say /dev/ttyUSB0 went away"
    file_has "$work/console.log" '"event":"finished"' || fail "qpkload gave no finished event"
    file_has "$work/console.log" 'now disconnected from ttyUSB0' || fail "ftdi_sio logged no disconnect"
    kill -TERM "$sim_pid" 2>/dev/null || true
    check_sim 20
    ;;
  *)
    echo "field-rows.sh: no row $row" >&2
    exit 2
    ;;
esac

read_clock
log "row $row took $(((now_us - row_started_us) / 1000)) ms (the guest's boot and power-off included)"
echo "--- the guest's console (tail)"
tail -n 25 "$work/console.log"
if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "passed"

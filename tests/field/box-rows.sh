#!/usr/bin/env bash
# box-rows.sh TREE ROW
#
# The field bed's station box (tests/field/box): a Debian bookworm system
# under systemd in an emulated amd64 machine, where the amd64 .deb of the
# native tree TREE (scripts/make-deb.sh, as scripts/package.sh makes it) is
# installed with apt-get and its station service configured and enabled as
# docs/station.md says. Two FTDI adapters are plugged in through QMP, each
# the pty of a receiver simulator of TREE on this machine.
#
# ROW boot runs the box once through its two boots (tests/field/box/box.sh)
# and keeps what it saw in TREE/field/box: the box's journal (its second
# serial port), its console and each receiver's output. The other rows read
# them (ctest runs boot first, as their fixture):
#   journal    the service loaded the receivers and its events are in the journal
#   hardening  the unit's confinement was on and refused qpkload nothing
#   stop       systemctl stop mid-load ended the unit cleanly and gave the lines back
#   reboot     after a reboot with the adapters in, the station came up by
#              itself and loaded again
# Ends with 77 (not run, with the reason) where this machine cannot run the box.
source "$(dirname "$0")/../../scripts/preamble.sh"
source "$root/tests/e2e/lib.sh"
source "$root/tests/field/lib.sh"
list_scenarios_when_asked "$@"
expect_args 2 2 "box-rows.sh TREE ROW" "$@"
use_tree "$1"
row=$2
base=$tree/field/box
journal=$base/journal.log
lines=2
# A line of the station in the journal: its unit's program, qpkload-station
# until it makes way for qpkload.
station_line='qpkload(-station)?\[[0-9]+\]: \{'

# What a row checks of the box: a FIELD-BOX line's text after PREFIX.
said() { # PREFIX
  sed -n "s|^.*FIELD-BOX $1||p" "$journal" | tr -d '\r' | head -n 1
}
# The station's JSON events in the journal, one a line.
station_events() {
  grep -aE "$station_line" "$journal" | sed 's/^[^{]*//' | tr -d '\r'
}
# Where the boot row did not run the box, neither do the others.
read_box_run() {
  [ ! -f "$base/not-run" ] || field_not_run "$(cat "$base/not-run")"
  [ -f "$journal" ] || { echo "no box run in $base (ctest runs field.box.boot first)"; exit 1; }
}
# The station's events of boot N: the first boot's lie before the box's
# "FIELD-BOX rebooting", the second's after it.
boot_events() { # N
  awk -v n="$1" -v station="$station_line" 'BEGIN { b = 1 } /FIELD-BOX rebooting/ { b++ }
    b == n && $0 ~ station { sub(/^[^{]*/, ""); sub(/\r$/, ""); print }' "$journal"
}
finish() {
  if ((failures)); then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "passed"
  exit 0
}

case $row in
  boot)
    rm -rf "$base"
    mkdir -p "$base"
    sim_exe=$tree/sim/receiver_sim
    require_programs box-rows.sh "$sim_exe" "$tree/qpkload/qpkload"
    work=$base qemu_pid='' sims=()
    cleanup() {
      local sim
      for sim in "${sims[@]}"; do
        end_processes "${sim%%:*}" "${sim#*:}"
      done
      end_processes "$qemu_pid" ''
    }
    trap cleanup EXIT
    qemu-system-x86_64 --version >/dev/null 2>&1 || {
      echo "no qemu-system-x86_64 that starts here (Debian's qemu-system-x86)" >"$base/not-run"
      field_not_run "$(cat "$base/not-run")"
    }
    read_clock
    made_us=$now_us
    status=0
    box=$("$root/tests/field/box/make-box.sh" 2>"$base/make-box.err") || status=$?
    if ((status == 3)); then
      cp "$base/make-box.err" "$base/not-run"
      field_not_run "$(cat "$base/not-run")"
    fi
    ((status == 0)) || { cat "$base/make-box.err"; exit 1; }
    read_clock
    log "the box ready in $(((now_us - made_us) / 1000)) ms ($box)"

    # The row's disk: the package, the image, the row's script.
    payload=$base/payload
    mkdir -p "$payload"
    "$root/scripts/make-deb.sh" "$tree" "$payload" >/dev/null
    log "the package: $(cd "$payload" && ls qpkload_*.deb)"
    # Each receiver plays one unit after another; the first boot loads one
    # on each line and stops the station in the second, the second boot
    # loads the third. Paced, so that a load lasts for the stop to hit it.
    image_size=40000 sim_options=(--units 4 --unit-gap-ms 300 --order random --baud 57600
      --loader-close unseen --max-ms 240000)
    slaves=()
    for ((i = 0; i < lines; i++)); do
      work=$base/line$i image=$base/line$i/image.qpk sim_link=$base/line$i/line
      mkdir -p "$work"
      start_sim
      read_slave_path "$work/sim.out"
      slaves+=("$slave_path") sims+=("$sim_pid:$stamp_pids")
    done
    work=$base
    cp "$base/line0/image.qpk" "$payload/image.qpk"
    cmp -s "$base/line0/image.qpk" "$base/line1/image.qpk" || fail "the receivers' images differ"
    install -m 644 "$root/tests/field/box/box.sh" "$payload/box.sh"
    mkfs.ext4 -q -F -L field -d "$payload" "$base/payload.img" 32M >/dev/null
    cp --sparse=always "$box/base.img" "$base/disk.img"

    usb=(-device qemu-xhci,id=xhci)
    for ((i = 0; i < lines; i++)); do
      usb+=(-chardev serial,id=c$i,path="${slaves[i]}")
    done
    # The machine; its console and journal files are appended to at each
    # start. -no-reboot: the box's reboot ends QEMU, and the loop below
    # starts the machine again on the same disk (a reset inside one TCG
    # process ran the next boot here five times slower, and stalled a
    # second CPU).
    start_box() {
      rm -f "$base/qmp.sock"
      qemu-system-x86_64 -accel tcg -m 1024 -smp 1 -nodefaults -display none -nic none -no-reboot \
        -kernel "$box/vmlinuz" -initrd "$box/box-initrd.img" \
        -append "console=ttyS0 audit=1 systemd.show_status=false panic=0" \
        -drive file="$base/disk.img",format=raw,if=virtio \
        -drive file="$base/payload.img",format=raw,if=virtio,readonly=on \
        -chardev file,id=console,path="$base/console.log",append=on -serial chardev:console \
        -chardev file,id=journal,path="$journal",append=on -serial chardev:journal \
        -qmp unix:"$base/qmp.sock",server=on,wait=off \
        "${usb[@]}" "${plugged_in[@]}" >>"$base/qemu.out" 2>&1 &
      qemu_pid=$!
      log "the box starting (QEMU $qemu_pid, console $base/console.log, journal $journal)"
    }
    # The box's words as they come, with this machine's time.
    shown=0
    show_box_words() {
      local line lines_said
      mapfile -t lines_said < <(grep -a 'FIELD-BOX' "$journal" 2>/dev/null | sed 's/^.*FIELD-BOX //' | tr -d '\r')
      for line in "${lines_said[@]:shown}"; do log "box: $line"; done
      shown=${#lines_said[@]}
    }
    # The box asks for its adapters once it is up; each has a serial number
    # of its own, which names it in /dev/serial/by-id.
    plugged=0
    plug_when_asked() {
      ((!plugged)) && grep -aq 'FIELD-BOX plug' "$journal" 2>/dev/null || return 0
      for ((i = 0; i < lines; i++)); do
        log "plugging adapter $i: $(qmp device_add "{\"driver\":\"usb-serial\",\"id\":\"ftdi$i\",\"chardev\":\"c$i\",\"serial\":\"FB00000$i\",\"bus\":\"xhci.0\"}")"
      done
      plugged=1
    }
    read_clock
    booted_us=$now_us
    deadline=$((booted_us + 200 * 1000000))
    starts=0 plugged_in=()
    while ((starts < 3)); do
      start_box
      starts=$((starts + 1))
      while kill -0 "$qemu_pid" 2>/dev/null; do
        read_clock
        ((now_us < deadline)) || break
        plug_when_asked
        show_box_words
        nap 0.2
      done
      if ((now_us >= deadline)); then
        fail "the box still runs 200 s after its start"
        break
      fi
      wait "$qemu_pid" 2>/dev/null || true
      qemu_pid=
      show_box_words
      # A reboot (the kernel's last words) starts the machine again.
      last=$(grep -ao 'reboot: \(Restarting system\|Power down\)' "$base/console.log" | tail -n 1 || true)
      [ "$last" = 'reboot: Restarting system' ] || break
      log "the box reboots"
      # Its adapters stay in: the machine starts with them.
      plugged_in=()
      for ((i = 0; i < lines; i++)); do
        plugged_in+=(-device usb-serial,id=ftdi$i,chardev=c$i,serial=FB00000$i,bus=xhci.0)
      done
    done
    read_clock
    log "the box powered off after $(((now_us - booted_us) / 1000)) ms, started $starts times"
    grep -aq 'FIELD-BOX done' "$journal" || fail "the box's script did not reach its end"
    for ((i = 0; i < lines; i++)); do
      kill -TERM "${sims[i]%%:*}" 2>/dev/null || true
    done
    for ((i = 0; i < lines; i++)); do
      sim=${sims[i]}
      wait_exit "${sim%%:*}" 10 || true
      for pid in ${sim#*:}; do wait "$pid" 2>/dev/null || true; done
    done
    sims=()
    finish
    ;;
  journal)
    # Every unit the station said completed was byte-exact at its receiver
    # (the simulator's verdict of each unit), on each line, and its record
    # is in the unit log.
    read_box_run
    events=$(station_events)
    for ((i = 0; i < lines; i++)); do
      device=$(grep -o "\"device\":\"[^\"]*FB00000$i[^\"]*\"" <<<"$events" | head -n 1 | cut -d'"' -f4 || true)
      [ -n "$device" ] || { fail "the journal has no event of adapter $i"; continue; }
      completed=$(grep '"event":"finished"' <<<"$events" | grep -F "\"$device\"" |
        grep -c '"outcome":"completed"' || true)
      exact=$(grep -c 'receiver_sim: unit=[0-9]* result=ok' "$base/line$i/sim.out" || true)
      log "$device: $completed units completed in the journal, $exact byte-exact at the receiver"
      ((completed >= 2)) || fail "$device: $completed units completed in the journal, expected one in each boot"
      [ "$completed" = "$exact" ] ||
        fail "$device: $completed units completed in the journal, $exact byte-exact at the receiver"
      for event in waiting started progress finished; do
        grep -F "\"$device\"" <<<"$events" | grep "\"event\":\"$event\"" >/dev/null ||
          fail "$device: no $event event in the journal"
      done
    done
    grep -q '"event":"summary"' <<<"$events" || fail "no summary event in the journal"
    # The unit log holds a record of every unit that ended: completed,
    # stopped by the stop, or by the power-off.
    records=$(said 'records: ' | head -n 1)
    finished_first=$(boot_events 1 | grep -c '"event":"finished"' || true)
    log "records after the first boot: $records, finished events in it: $finished_first"
    [ "$records" = "$finished_first" ] || fail "the unit log holds $records records, the journal $finished_first finished units"
    finish
    ;;
  hardening)
    # The unit's filter was on (seccomp, no new privileges, no capabilities)
    # and the journal shows nothing it refused: no process of the unit
    # killed by SIGSYS, no audit record of a refused call, no EPERM or
    # EACCES in the station's words.
    read_box_run
    main=$(said 'main process ')
    log "the station's process: $main"
    [[ $main == *' qpkload '* ]] || fail "the unit's main process is not qpkload: $main"
    [[ $main =~ Seccomp:\ 2( |$) ]] || fail "qpkload runs without a system call filter: $main"
    [[ $main =~ NoNewPrivs:\ 1( |$) ]] || fail "qpkload may gain privileges: $main"
    [[ $main == *'CapEff: 0000000000000000'* ]] || fail "qpkload has capabilities: $main"
    refused=$( (grep -aE 'qpkload-station@line1.service: .*status=31/SYS|type=1326 .*comm="qpkload' \
      "$journal" "$base/console.log" || true
      grep -aE 'qpkload(-station)?\[[0-9]+\]:' "$journal" |
        grep -aiE 'Operation not permitted|Permission denied|EPERM|EACCES|Read-only file system' || true) |
      tr -d '\r')
    [ -z "$refused" ] || fail "the journal shows what the unit refused: $refused"
    grep -aqE 'audit: (type=|initializing)|audit\(' "$journal" "$base/console.log" ||
      fail "the box's kernel audits nothing: a refused call would pass unseen"
    finish
    ;;
  stop)
    # systemctl stop while both lines load: each load ends "stopped", the
    # unit ends inactive with a stop's status (docs/station.md), and each
    # line is as it was before the station took it: its termios, the
    # adapter's latency timer (the low-latency flag given back), free for
    # the next program.
    read_box_run
    log "the stop: $(said 'stop ')"
    after=$(said 'unit after stop: ')
    log "the unit after it: $after"
    [[ $after == *'ActiveState=inactive'* ]] || fail "the unit is not inactive after the stop: $after"
    [[ $after == *'Result=success'* ]] || fail "the stop is not a success of the unit: $after"
    [[ $after =~ ExecMainStatus=(0|1[0-5])\  ]] || fail "qpkload's status after the stop is not a stop's: $after"
    summary_status=$(boot_events 1 | grep '"event":"summary"' | grep -o '"status":[0-9]*' | cut -d: -f2 || true)
    [[ $after == *"ExecMainStatus=$summary_status "* ]] ||
      fail "the unit's status is not the summary's ($summary_status): $after"
    stopped=$(boot_events 1 | grep '"event":"finished"' | grep -c '"outcome":"stopped"' || true)
    log "loads ended by the stop: $stopped"
    ((stopped >= 1)) || fail "the stop ended no load: it did not come mid-load"
    for ((i = 0; i < lines; i++)); do
      before=$(said "line /dev/ttyUSB$i before: ")
      after=$(said "line /dev/ttyUSB$i after: ")
      log "/dev/ttyUSB$i before the station: $before; after the stop: $after"
      [ -n "$before" ] && [ "$before" = "$after" ] || fail "/dev/ttyUSB$i is not given back as it was"
      [ "$(said "line /dev/ttyUSB$i opens: ")" = yes ] || fail "/dev/ttyUSB$i does not open for the station's user after the stop"
      [ -z "$(said "line /dev/ttyUSB$i lock file left: ")" ] || fail "/dev/ttyUSB$i has a lock file left"
    done
    finish
    ;;
  reboot)
    # The second boot: no command, and the station loads a unit on each line.
    read_box_run
    log "the unit after the reboot: $(said 'loaded at ')"
    [ "$(said 'enabled: ')" = enabled ] || fail "the unit is not enabled: $(said 'enabled: ')"
    second=$(boot_events 2)
    # The machine starts with its adapters in; the station may come up
    # before udev has named them, and then waits for the glob to match.
    if grep -q '"event":"unavailable"' <<<"$second"; then
      log "the station came up before udev named the adapters, and waited for them"
    fi
    for ((i = 0; i < lines; i++)); do
      completed=$(grep '"event":"finished"' <<<"$second" | grep "FB00000$i" | grep -c '"outcome":"completed"' || true)
      log "adapter $i: $completed units completed after the reboot"
      ((completed >= 1)) || fail "adapter $i: no unit completed after the reboot"
    done
    grep -aq 'FIELD-BOX no unit completed on each line after the reboot' "$journal" &&
      fail "the box saw no unit completed after the reboot"
    finish
    ;;
  *)
    echo "box-rows.sh: no row $row" >&2
    exit 2
    ;;
esac

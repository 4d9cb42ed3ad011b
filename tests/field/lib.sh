#!/usr/bin/env bash
# The field bed's side of a row, sourced after tests/e2e/lib.sh: the guest
# (tests/field/make-guest.sh), booted under qemu-system with its console in
# a file and its monitor (QMP) on a unix socket, and a line (a USB FTDI
# adapter or a 16550) whose other end is the receiver simulator's pty.
#
# A row writes its guest script to $work/row/field/run.sh (and whatever else
# the guest needs under $work/row/field), then calls boot_guest; the guest
# ends with "FIELD-STATUS N" on its console, N the script's status.

# Where this machine cannot run the bed, a row ends as skipped (ctest's
# SKIP_RETURN_CODE), saying why.
readonly FIELD_NOT_RUN=77
field_not_run() { # REASON
  echo "not run: $*"
  exit "$FIELD_NOT_RUN"
}

# The guest of ARCH (amd64, arm64), made once; its folder lands in $guest.
use_guest() { # ARCH
  guest_arch=$1
  local qemu=qemu-system-x86_64 package=qemu-system-x86
  [ "$1" = amd64 ] || qemu=qemu-system-aarch64 package=qemu-system-arm
  "$qemu" --version >/dev/null 2>&1 || field_not_run "no $qemu that starts here (Debian's $package)"
  local status=0
  guest=$("$root/tests/field/make-guest.sh" "$1" 2>"$work/make-guest.err") || status=$?
  ((status != 3)) || field_not_run "$(cat "$work/make-guest.err")"
  ((status == 0)) || { cat "$work/make-guest.err"; exit 1; }
}

# Boots the guest with the row's archive after its own initramfs and a line
# for each pty SLAVE, its other end. LINE is one of
# - ftdi: QEMU's FTDI adapter (ids ftdi0, ftdi1, ...) on an xHCI
#   controller's USB 2 ports, the guest's /dev/ttyUSB0 and on; QEMU's USB
#   adapter appears on the guest's bus only once its other end is open: a
#   null chardev leaves the bus empty;
# - uart: on amd64 a second 16550 (isa-serial), the guest's /dev/ttyS1 on
#   8250 (its console is ttyS0); on arm64 the virt machine's one PL011, the
#   guest's /dev/ttyAMA0 (its console then a virtio one, hvc0, that shows
#   nothing before its module is loaded; with any other line the console is
#   the PL011);
# - xhci: the controller and each SLAVE's chardev (c0, c1, ...), no adapter
#   yet: device_add plugs one (usb-serial, chardev cN);
# - pci (amd64): a PCI card of two 16550s (pci-serial-2x) on 8250_pci, the
#   first SLAVE behind its first port.
# The console goes to $work/console.log, the monitor listens on
# $work/qmp.sock; QEMU's process is $qemu_pid.
boot_guest() { # LINE SLAVE...
  local kind=$1 i
  shift
  (cd "$work/row" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/row.cpio.gz"
  cat "$guest/initrd.img" "$work/row.cpio.gz" >"$work/initrd.img"
  rm -f "$work/qmp.sock" "$work/console.log"
  local machine console lines=()
  if [ "$guest_arch" = amd64 ]; then
    machine=(qemu-system-x86_64 -accel tcg -append "console=ttyS0 quiet panic=-1")
    console=(-serial chardev:console)
  elif [ "$kind" = uart ]; then
    machine=(qemu-system-aarch64 -M virt -cpu cortex-a53 -accel tcg
      -append "console=hvc0 field.console=hvc0 quiet panic=-1")
    console=(-device virtio-serial-device -device virtconsole,chardev=console)
  else
    machine=(qemu-system-aarch64 -M virt -cpu cortex-a53 -accel tcg
      -append "console=ttyAMA0 quiet panic=-1")
    console=(-serial chardev:console)
  fi
  case $kind in
    ftdi | xhci)
      lines=(-device qemu-xhci,id=xhci,p2=$(($# > 4 ? $# : 4)))
      for ((i = 0; i < $#; i++)); do
        [ "$kind" = xhci ] || lines+=(-device usb-serial,id=ftdi$i,chardev=c$i)
      done
      ;;
    uart)
      if [ "$guest_arch" = amd64 ]; then
        lines=(-device isa-serial,index=1,chardev=c0)
      else
        lines=(-serial chardev:c0)
      fi
      ;;
    pci) lines=(-device pci-serial-2x,chardev1=c0) ;;
  esac
  i=0
  for slave in "$@"; do
    lines+=(-chardev serial,id=c$i,path="$slave")
    i=$((i + 1))
  done
  "${machine[@]}" -m 512 -smp 1 -nodefaults -no-reboot -display none -nic none \
    -kernel "$guest/vmlinuz" -initrd "$work/initrd.img" \
    -chardev file,id=console,path="$work/console.log" "${console[@]}" \
    -qmp unix:"$work/qmp.sock",server=on,wait=off \
    "${lines[@]}" >"$work/qemu.out" 2>&1 &
  qemu_pid=$!
  log "guest booting (QEMU $qemu_pid, console $work/console.log)"
}

# Waits up to SECONDS for the console to show TEXT.
wait_console() { # TEXT SECONDS
  read_clock
  local deadline=$((now_us + $2 * 1000000))
  until file_has "$work/console.log" "$1"; do
    read_clock
    ((now_us < deadline)) && kill -0 "$qemu_pid" 2>/dev/null || return 1
    nap 0.05
  done
}

# Waits up to SECONDS for the guest to power off; its script's status lands
# in $guest_status (empty where it printed none).
wait_guest() { # SECONDS
  local qemu_status=killed
  if wait_exit "$qemu_pid" "$1"; then
    qemu_status=$status
  else
    fail "the guest still runs $1 s after its start"
    kill -KILL "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
  fi
  qemu_pid=
  local content
  read_whole "$work/console.log"
  guest_status=''
  [[ ! $content =~ FIELD-STATUS\ ([0-9]+) ]] || guest_status=${BASH_REMATCH[1]}
  log "the guest powered off (QEMU ended with $qemu_status); its script ended with ${guest_status:-no status}"
}

# One command on the guest's monitor.
qmp() { # COMMAND [ARGUMENTS-JSON]
  python3 "$root/tests/field/qmp.py" "$work/qmp.sock" "$@"
}

# Plugs QEMU's FTDI adapter ID in, its other end the chardev CHARDEV.
plug_ftdi() { # ID CHARDEV
  qmp device_add "{\"driver\":\"usb-serial\",\"id\":\"$1\",\"chardev\":\"$2\"}"
}

# The guest's script: qpkload --repeat --json on the devices DEVICE names,
# its events in /tmp/events and on the console as they come (tee), until the
# guest has seen UNITS finished events; then Ctrl-C, and qpkload's status
# is the script's.
station_script_text() { # DEVICE UNITS
  cat <<SCRIPT
: >/tmp/events
mkfifo /tmp/out
tee /tmp/events </tmp/out &
qpkload --repeat --json --device '$1' /field/image.qpk >/tmp/out 2>&1 &
pid=\$!
i=0
while [ "\$(grep -c '"event":"finished"' /tmp/events)" -lt $2 ] && [ \$i -lt 900 ]; do
  sleep 0.1
  i=\$((i + 1))
done
kill -INT \$pid
wait \$pid
status=\$?
wait
exit \$status
SCRIPT
}

# The guest's script: waits up to 10 s for the kernel to make DEVICE.
wait_for_device_text() { # DEVICE
  cat <<SCRIPT
i=0
while [ ! -e $1 ] && [ \$i -lt 100 ]; do sleep 0.1; i=\$((i + 1)); done
[ -e $1 ] || { echo "FIELD: no $1"; exit 99; }
SCRIPT
}

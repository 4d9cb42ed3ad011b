#!/bin/sh
# The station box's row script, run as root at each of its boots
# (field-box.service): the first boot installs the package as a factory
# does, has the host plug the adapters, lets the station load, stops it
# mid-load and reboots; the second lets the station come up by itself and
# load again, then powers off. Every finding is a line "FIELD-BOX ..." in
# the journal, which the host reads from the box's second serial port;
# "FIELD-BOX plug" asks the host to plug the adapters in.
unit=qpkload-station@line1
lines='/dev/ttyUSB0 /dev/ttyUSB1'
say() { echo "FIELD-BOX $*"; }
clock() { echo "$(cut -d' ' -f1 /proc/uptime) s"; }
# The station's events of this boot (its stdout in the journal).
events() { journalctl -q -b -o cat -u "$unit" --no-pager | grep '^{' ; }
# Waits up to SECONDS for COMMAND to succeed.
await() { # SECONDS COMMAND...
  limit=$(($1 * 2))
  shift
  n=0
  until "$@"; do
    n=$((n + 1))
    [ $n -lt $limit ] || return 1
    sleep 0.5
  done
}
adapters_present() { [ "$(ls /dev/serial/by-id 2>/dev/null | wc -l)" -ge 2 ]; }
# Each line has COUNT completed units in this boot.
completed_on_each() { # COUNT
  adapters_present || return 1
  for dev in $(ls /dev/serial/by-id); do
    [ "$(events | grep '"event":"finished"' | grep "by-id/$dev\"" | grep -c '"outcome":"completed"')" -ge "$1" ] ||
      return 1
  done
}
# The state of a line as a user sees it: its termios, the adapter's timer.
line_state() { # DEVICE
  echo "$(stty -g -F "$1") latency_timer $(cat "/sys/bus/usb-serial/devices/${1#/dev/}/latency_timer")"
}
main_process() {
  pid=$(systemctl show -p MainPID --value "$unit")
  say "main process $pid $(cat /proc/"$pid"/comm) $(grep -E '^(Seccomp|NoNewPrivs|CapEff):' /proc/"$pid"/status | tr -s '\t\n' '  ')"
}

mkdir -p /var/lib/field-box
boot=$(($(cat /var/lib/field-box/boots 2>/dev/null || echo 0) + 1))
echo $boot >/var/lib/field-box/boots
sync
say "boot $boot at $(clock)"
case $boot in
1)
  say plug
  await 60 adapters_present || { say "no adapters in /dev/serial/by-id"; systemctl poweroff; exit 1; }
  say "adapters at $(clock): $(ls /dev/serial/by-id | tr '\n' ' ')"
  for line in $lines; do say "line $line before: $(line_state $line)"; done

  # As docs/station.md has the factory install and configure the station.
  cd /field && apt-get install -y ./qpkload_*.deb >/tmp/apt.log 2>&1
  say "apt-get install ended with $? at $(clock): $(tail -n 1 /tmp/apt.log)"
  install -d /srv/qpkload && cp /field/image.qpk /srv/qpkload/fw.qpk
  printf '%s\n' 'DEVICES=/dev/serial/by-id/usb-*' 'FILE=/srv/qpkload/fw.qpk' 'SPEED=115200' |
    tee /etc/qpkload/line1.conf >/dev/null
  systemctl enable --now "$unit"
  say "enable --now ended with $? at $(clock)"

  # A unit completed on each line, then the next one under way on the first.
  await 60 completed_on_each 1 || say "no unit completed on each line"
  main_process
  first=$(ls /dev/serial/by-id | head -n 1)
  progress() { events | grep "by-id/$first\"" | grep -c '"event":"progress"'; }
  progressed_past() { [ "$(progress)" -gt "$1" ]; }
  await 30 progressed_past "$(progress)" || say "no progress on $first after its first unit"
  systemctl stop "$unit"
  say "stop ended with $? at $(clock)"
  say "unit after stop: $(systemctl show -p ActiveState -p Result -p ExecMainCode -p ExecMainStatus "$unit" | tr '\n' ' ')"
  for line in $lines; do
    say "line $line after: $(line_state $line)"
    # Free: the station's user opens it and takes its lock (a line left
    # exclusive or locked would refuse both); no lock file is left.
    if setpriv --reuid=qpkload --regid=qpkload --init-groups \
      sh -c "exec 3<>$line && flock -n 3 && stty -F $line 115200 >/dev/null"; then
      say "line $line opens: yes"
    else
      say "line $line opens: no"
    fi
    name=${line#/dev/}
    [ ! -e /run/lock/LCK..$name ] || say "line $line lock file left: $(cat /run/lock/LCK..$name)"
  done
  say "enabled: $(systemctl is-enabled "$unit")"
  say "records: $(wc -l </var/log/qpkload/line1.jsonl)"
  say "rebooting at $(clock)"
  systemctl --no-block reboot
  ;;
2)
  # No command: the station came up at boot by itself, with the adapters
  # that were in when the machine started.
  await 60 adapters_present || say "no adapters in /dev/serial/by-id after the reboot"
  await 90 completed_on_each 1 || say "no unit completed on each line after the reboot"
  say "loaded at $(clock) after the reboot: $(systemctl show -p ActiveState -p NRestarts "$unit" | tr '\n' ' ')"
  main_process
  say "records: $(wc -l </var/log/qpkload/line1.jsonl)"
  say done
  systemctl --no-block poweroff
  ;;
*)
  systemctl --no-block poweroff
  ;;
esac

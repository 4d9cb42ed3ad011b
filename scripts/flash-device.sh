#!/usr/bin/env bash
# flash-device.sh DEVICE FILE [--port 1|2] [--speed BAUD]
#
# Loads FILE (a .QPK image) into a receiver on the serial line DEVICE (for
# example /dev/ttyUSB0) with loader.exe under Wine, on your display. DEVICE
# becomes COM1 (or COM2) of the build tree's private Wine prefix; --port and
# --speed are written to the loader's settings file first, otherwise the
# settings stay as they are (COM1 at 115200 baud when there are none).
#
# The loader starts the load at once and ends when the transfer ends; its
# exit status (0 only when the receiver reported completion; the README has
# the table) is this script's, and is reported in words.
#
# Without Wine or a display, the native program does the same:
#   qpkload --device DEVICE [--speed BAUD] FILE   (docs/station.md)
#
# Environment: LOADER_TREE, the Windows build tree (default build/win64).
source "$(dirname "$0")/preamble.sh"
tree=${LOADER_TREE:-$root/build/win64}

usage() {
  echo "usage: flash-device.sh DEVICE FILE [--port 1|2] [--speed 19200|38400|57600|115200]" >&2
  exit 2
}

device='' file='' port='' speed=''
while [ $# -gt 0 ]; do
  case $1 in
    --port) [ $# -ge 2 ] || usage; port=$2; shift 2 ;;
    --port=*) port=${1#*=}; shift ;;
    --speed) [ $# -ge 2 ] || usage; speed=$2; shift 2 ;;
    --speed=*) speed=${1#*=}; shift ;;
    -h | --help) usage ;;
    -*) usage ;;
    *)
      if [ -z "$device" ]; then
        device=$1
      elif [ -z "$file" ]; then
        file=$1
      else
        usage
      fi
      shift
      ;;
  esac
done
if [ -z "$device" ] || [ -z "$file" ]; then
  usage
fi
case $port in "" | 1 | 2) ;; *) echo "flash-device: --port is 1 or 2" >&2; exit 2 ;; esac
case $speed in "" | 19200 | 38400 | 57600 | 115200) ;;
  *) echo "flash-device: --speed is 19200, 38400, 57600 or 115200" >&2; exit 2 ;;
esac
if [ ! -c "$device" ]; then
  echo "flash-device: $device is not a character device" >&2
  exit 1
fi
if [ ! -f "$file" ]; then
  echo "flash-device: no file $file" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ]; then
  echo "flash-device: DISPLAY is not set; the loader needs your display" >&2
  echo "flash-device: without a display, use the native loader: qpkload --device $device $file" >&2
  exit 1
fi
if [ ! -f "$tree/loader.exe" ]; then
  echo "flash-device: no $tree/loader.exe (build it: scripts/build.sh win64)" >&2
  exit 1
fi
device=$(readlink -f "$device")
file=$(readlink -f "$file")
use_tree "$tree" wine
source "$root/scripts/loader-outcome.sh"

settings_file=$WINEPREFIX/drive_c/Temp/SerialPort.ini

# Sets KEY=VALUE in the [SERIALPORT] section of the settings file.
set_setting() {
  mkdir -p "$(dirname "$settings_file")"
  [ -f "$settings_file" ] || printf '[SERIALPORT]\r\n' >"$settings_file"
  tr -d '\r' <"$settings_file" | awk -v key="$1" -v value="$2" '
    /^\[/ {
      if (in_section && !done) { print key "=" value; done = 1 }
      in_section = toupper($0) == "[SERIALPORT]"
      print
      next
    }
    in_section && toupper(substr($0, 1, length(key) + 1)) == key "=" {
      if (!done) print key "=" value
      done = 1
      next
    }
    { print }
    END {
      if (!done) {
        if (!in_section) print "[SERIALPORT]"
        print key "=" value
      }
    }' | sed 's/$/\r/' >"$settings_file.new"
  mv "$settings_file.new" "$settings_file"
}

# The value of KEY in the [SERIALPORT] section, or DEFAULT.
setting() {
  local value=
  [ ! -f "$settings_file" ] || value=$(tr -d '\r' <"$settings_file" | awk -F= -v key="$1" '
    /^\[/ { in_section = toupper($0) == "[SERIALPORT]"; next }
    in_section && toupper($1) == key { print $2; exit }')
  echo "${value:-$2}"
}

# Is the prefix's server running already (then it stays running)?
prefix_running() { "$root/scripts/wine-prefix.sh" "$tree" running; }

[ -z "$port" ] || set_setting PORT $((port - 1))
[ -z "$speed" ] || set_setting SPEED "$speed"
port_index=$(setting PORT 0)
baud=$(setting SPEED 115200)
case $port_index in
  0 | 1) ;;
  *)
    echo "flash-device: the settings file says PORT=$port_index; use --port 1 or --port 2" >&2
    exit 1
    ;;
esac
line=$LOADER_PORTS_DIR/line$((port_index + 1))

saved_stty=$(stty -F "$device" -g)
started_prefix=
cleanup() {
  rm -f "$line"
  stty -F "$device" "$saved_stty" 2>/dev/null || true
  [ -z "$started_prefix" ] || "$root/scripts/wine-prefix.sh" "$tree" stop
}
trap cleanup EXIT
trap 'exit 1' INT TERM

stty -F "$device" raw -echo -ixon -ixoff -crtscts clocal "$baud"
echo "flash-device: $device is in raw mode at $baud baud: XON/XOFF flow control and cooked"
echo "              processing are off, because the loader's frames carry the bytes 0x11"
echo "              and 0x13 (XON, XOFF) as data; echo and RTS/CTS are off as well"

if prefix_running; then
  echo "flash-device: Wine prefix $WINEPREFIX (running already)"
else
  echo "flash-device: starting the Wine prefix $WINEPREFIX"
  started_prefix=yes
  "$root/scripts/wine-prefix.sh" "$tree" start
fi
mkdir -p "$LOADER_PORTS_DIR"
ln -sfn "$device" "$line"
echo "flash-device: COM$((port_index + 1)) of the prefix is $device"

# The loader's working folder keeps the empty marker that stops its first
# start there from resetting the settings.
work=$tree/flash
mkdir -p "$work"
[ -f "$work/SerialPort.ini" ] || : >"$work/SerialPort.ini"

windows_file="Z:${file//\//\\}"
echo "flash-device: loader.exe $windows_file"
status=0
(cd "$work" && exec "$root/scripts/wine-run.sh" "$tree/loader.exe" "$windows_file") || status=$?
echo "flash-device: loader.exe ended with status $status: $(describe_loader_status "$status")"
exit "$status"

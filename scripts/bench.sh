#!/usr/bin/env bash
# Builds the native tree and prints the benchmark figures (nothing is asserted).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" native
"$root/build/native/bench/loader_bench" "$@"
# qpkload paced, its time and CPU beside the transfer core's.
"$root/bench/qpkload-bench.sh" "$root/build/native"
"$root/bench/qpkload-station-bench.sh" "$root/build/native"
# The station's page: 16 lines with 5 event streams open beside none, and idle.
"$root/bench/qpkload-page-bench.py" "$root/build/native"
# qpkload through a modelled USB adapter's 16 ms timer, with and without low
# latency, beside no adapter.
"$root/bench/qpkload-adapter-bench.sh" "$root/build/native"
# The station's 16 lines with a broker beside 16 without (Debian's python3,
# its python3-paho-mqtt and mosquitto).
"$root/bench/qpkload-mqtt-bench.py" "$root/build/native"

# The serial port under Wine over a pty, without and with the modem-line shim.
"$root/scripts/build.sh" win64
"$root/scripts/wine-prefix.sh" "$root/build/win64" start
trap '"$root/scripts/wine-prefix.sh" "$root/build/win64" stop' EXIT
for shim in 0 1; do
  LOADER_MODEM_LINES=$shim "$root/scripts/wine-run.sh" "$root/build/win64/bench/win/serial_bench.exe"
done

# The whole program, loader.exe, against the simulator and the bare echo floor.
"$root/bench/loader-bench.sh" "$root/build/win64"

#!/usr/bin/env bash
# A flashing station on a fresh Debian machine: installs what is missing,
# builds qpkload and the receiver simulator, starts four simulated receivers
# (one of them switched on late, one with its frames cut in pieces, one that
# falls silent halfway) and loads them all at once from one qpkload, with a
# live line for each on a terminal (log lines otherwise) and a summary.
# qpkload ends with 10 here, the silent receiver's status. Exit status: 0
# when every receiver ended as it should (three images byte-exact, the
# silent one incomplete, qpkload 10), 1 otherwise.
#
# Environment:
#   DEMO_IMAGE_SIZE    size of the sample image (default 64K)
#   DEMO_BAUD          pace of the simulated lines (default 115200)
source "$(dirname "$0")/preamble.sh"
image_size=${DEMO_IMAGE_SIZE:-64K}
baud=${DEMO_BAUD:-115200}

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" native:receiver_sim,qpkload
use_tree "$root/build/native"
sim_exe=$tree/sim/receiver_sim
qpkload=$tree/qpkload/qpkload

work=$tree/station-demo
rm -rf "$work"
mkdir -p "$work"

sim_pids=()
cleanup() {
  local pid
  for pid in "${sim_pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Four receivers, each on a pty of its own, all expecting the same image.
receivers=(
  "--order random"
  "--order random --hold-line-ms 3000"
  "--order random --split random --split-gap-ms 20 --retries 0 --answer-timeout-ms 3000"
  "--order random --fault silence"
)
devices=()
for k in "${!receivers[@]}"; do
  read -ra options <<<"${receivers[$k]}"
  "$sim_exe" --image "$work/image$k.qpk" --create-image "$image_size" --baud "$baud" \
    --link "$work/receiver$k" --max-ms 600000 "${options[@]}" \
    >"$work/sim$k.out" 2>"$work/sim$k.err" &
  sim_pids+=($!)
  devices+=("$work/receiver$k")
  echo "station-demo: receiver $k on $work/receiver$k: ${receivers[$k]}"
done
for k in "${!receivers[@]}"; do
  for _ in $(seq 100); do
    [ ! -L "$work/receiver$k" ] || break
    sleep 0.05
  done
done

list=$(
  IFS=,
  echo "${devices[*]}"
)
echo "station-demo: qpkload --device $list --speed $baud ${work}/image0.qpk"
status=0
"$qpkload" --device "$list" --speed "$baud" "$work/image0.qpk" || status=$?
echo "station-demo: qpkload ended with status $status (10: the silent receiver's)"
as_expected=yes
[ "$status" -eq 10 ] || as_expected=''
for k in "${!receivers[@]}"; do
  wait "${sim_pids[$k]}" || true
  verdict=$(grep -o 'result=[a-z]*' "$work/sim$k.out" || echo 'result=none')
  echo "station-demo: receiver $k: $(grep -o 'result=[a-z]* bytes=[0-9]*' "$work/sim$k.out" || echo 'no verdict')"
  expected=result=ok
  [ "$k" -lt 3 ] || expected=result=incomplete
  [ "$verdict" = "$expected" ] || as_expected=''
done
sim_pids=()
if [ -n "$as_expected" ]; then
  echo "station-demo: verdict: three images arrived byte-exact, the silent receiver was given up"
  exit 0
fi
echo "station-demo: verdict: not as expected" >&2
exit 1

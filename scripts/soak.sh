#!/usr/bin/env bash
# soak.sh [-j N] TREE RUNS [CTEST_ARGUMENT...]
# Runs a built tree's tests RUNS times in a row, as the test command runs
# them, and counts the failures of each test: what fails once in ten runs
# shows here. A Windows tree (win64) runs on its Wine test beds, on private X
# servers. Each run's log is kept in TREE/soak/run-K.log and the table in
# TREE/soak/failures.txt. Exit status 1 when any test failed in any run.
source "$(dirname "$0")/preamble.sh"
jobs=6
if [ "${1:-}" = -j ]; then
  jobs=$2
  shift 2
fi
expect_args 2 999 "soak.sh [-j N] TREE RUNS [CTEST_ARGUMENT...]" "$@"
use_tree "$1"
runs=$2
shift 2
soak=$tree/soak
rm -rf "$soak"
mkdir -p "$soak"

if [ -f "$tree/winebeds.json" ]; then
  source "$root/scripts/xvfb.sh"
  start_xvfb
  trap '"$root/scripts/wine-beds.sh" "$tree" stop; stop_xvfb' EXIT
  "$root/scripts/wine-beds.sh" "$tree" start
fi

declare -A failed=()
for ((run = 1; run <= runs; run++)); do
  started=$SECONDS
  status=0
  ctest --test-dir "$tree" --output-on-failure -j"$jobs" "$@" >"$soak/run-$run.log" 2>&1 || status=$?
  count=0
  if [ "$status" -ne 0 ]; then
    while IFS=: read -r _ name; do
      failed[$name]=$((${failed[$name]:-0} + 1))
      count=$((count + 1))
    done <"$tree/Testing/Temporary/LastTestsFailed.log"
  fi
  echo "run $run of $runs: $count failed, $((SECONDS - started)) s"
done

{
  echo "failures in $runs runs of $tree:"
  for name in "${!failed[@]}"; do
    printf '%4d  %s\n' "${failed[$name]}" "$name"
  done | sort -rn
  [ ${#failed[@]} -gt 0 ] || echo "   0  (every test passed every time)"
} | tee "$soak/failures.txt"
[ ${#failed[@]} -eq 0 ]

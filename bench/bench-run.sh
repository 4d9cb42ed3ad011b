#!/usr/bin/env bash
# Sourced by the benchmarks' scripts (loader-bench.sh, qpkload-bench.sh):
# ending a child, the simulator's summary fields, and a paced run's time
# against the line rate. The sourcing script sets sim_exe, work, image,
# IMAGE_SIZE, BLOCK (bytes a block) and BAUD.

# Ends a child we started: TERM, then KILL after two seconds.
end_child() {
  local pid=$1 i
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 40; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# The value of NAME=... in a key=value line.
field() { # NAME LINE
  tr ' ' '\n' <<<"$2" | sed -n "s/^$1=//p"
}

# The bytes on the wire for an image: per block a 12-byte request and an
# answer of 8 + n bytes; START, its ACK and COMPLETE are 8 bytes each.
wire_bytes() { # IMAGE_BYTES
  local blocks=$((($1 + BLOCK - 1) / BLOCK))
  echo $((blocks * 12 + blocks * 8 + $1 + 3 * 8))
}

# Prints a paced run's time against the line-rate minimum.
print_paced() { # LABEL IMAGE_BYTES SUMMARY
  local time
  time=$(field time "$3")
  awk -v label="$1" -v t="${time%s}" -v bytes="$(wire_bytes "$2")" -v baud="$BAUD" \
    -v blocks=$((($2 + BLOCK - 1) / BLOCK)) -v median="$(field latency_median_us "$3")" \
    -v p99="$(field latency_p99_us "$3")" 'BEGIN {
      minimum = bytes * 10 / baud
      excess = t - minimum
      printf "  %s: %.3f s, minimum %.3f s: excess %.3f s = %.2f%%, %.0f us a block" \
        " (answer latency median %d us, p99 %d us)\n",
        label, t, minimum, excess, 100 * excess / minimum, 1e6 * excess / blocks, median, p99
    }'
}

# Context switches of the process's threads now running: about the count of
# its wake-ups.
switches() { # PID
  # (A thread may end between the listing and the read.)
  { cat /proc/"$1"/task/*/status 2>/dev/null || true; } |
    awk '/^(non)?voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }'
}

# Starts the simulator on a pty linked at LINK with these options; sim_pid is
# its pid, its summary lands in sim.out.
start_sim() { # LINK OPTION...
  local link=$1 i
  shift
  rm -f "$link"
  "$sim_exe" --link "$link" --image "$image" --create-image "$IMAGE_SIZE" --block "$BLOCK" "$@" \
    </dev/null >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  for ((i = 0; i < 100; i++)); do
    if grep -q '^SLAVE ' "$work/sim.out" && [ -L "$link" ]; then
      return 0
    fi
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "$(basename "$0" .sh): receiver_sim did not start: $(cat "$work/sim.err")" >&2
  exit 1
}

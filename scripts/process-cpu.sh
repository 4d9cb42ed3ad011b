#!/usr/bin/env bash
# Sourced: the CPU time of a process, all its threads (ended ones included),
# in clock ticks of $(getconf CLK_TCK).
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }

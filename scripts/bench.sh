#!/usr/bin/env bash
# Builds the native tree and prints the benchmark figures (nothing is asserted).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" native
"$root/build/native/bench/loader_bench" "$@"

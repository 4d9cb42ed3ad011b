#!/usr/bin/env bash
# Sourced first by the test, benchmark and demo scripts: strict mode, the
# repository's root, the check of the arguments and the build tree.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Ends the script with its usage unless it got MIN to MAX arguments.
expect_args() { # MIN MAX USAGE ARGUMENT...
  local min=$1 max=$2 usage=$3
  shift 3
  if [ $# -lt "$min" ] || [ $# -gt "$max" ]; then
    echo "usage: $usage" >&2
    exit 2
  fi
}

# tree becomes the build tree's absolute path; "wine" also sets up the tree's
# own Wine prefix and the native helpers beside it (scripts/wine-env.sh).
use_tree() { # DIR [wine]
  tree=$(cd "$1" && pwd)
  if [ "${2:-}" = wine ]; then
    source "$root/scripts/wine-env.sh" "$tree"
  fi
}

# Ends the script unless every PROGRAM is built, naming what would build it.
require_programs() { # WHO PROGRAM...
  local who=$1 exe
  shift
  for exe in "$@"; do
    if [ ! -x "$exe" ]; then
      echo "$who: $exe is missing (scripts/build.sh native)" >&2
      exit 1
    fi
  done
}

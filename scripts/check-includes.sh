#!/usr/bin/env bash
# check-includes.sh: the folders' include rules (docs/development.md,
# "Layout"). Each rule names a folder and the folders none of its files may
# include; every include that breaks one is printed, and the script fails.
# Dependencies run one way: the front ends (ui/, stationwin/, qpkload/) on
# the station engine (station/), on the core (protocol/), on the link
# (serial/), on base/; the windows' class layer (framework/, controls/,
# settings/, res/) is theirs alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rules=(
  "base:       protocol serial station qpkload stationwin ui settings controls framework res sim"
  "protocol:   station qpkload stationwin ui settings controls framework res sim"
  "serial:     protocol station qpkload stationwin ui settings controls framework res sim"
  "station:    qpkload stationwin ui settings controls framework res sim"
  "qpkload:    stationwin ui settings controls framework res sim"
  "stationwin: qpkload sim"
  "ui:         station qpkload stationwin sim"
)
status=0
for rule in "${rules[@]}"; do
  folder=${rule%%:*}
  read -r -a forbidden <<<"${rule#*:}"
  if [ ! -d "$root/$folder" ]; then
    echo "check-includes: a rule for $folder/, which is not there" >&2
    status=1
    continue
  fi
  pattern="^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<](\.\./)*($(IFS='|'; echo "${forbidden[*]}"))/"
  if found=$(cd "$root" && grep -rnE "$pattern" "$folder" --include='*.h' --include='*.cpp' \
    --include='*.rc'); then
    echo "check-includes: $folder/ may include none of ${forbidden[*]}:" >&2
    echo "$found" >&2
    status=1
  fi
done
[ "$status" -ne 0 ] || echo "check-includes: every folder keeps to its includes"
exit "$status"

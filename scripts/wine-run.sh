#!/usr/bin/env bash
# Runs one Windows program of a build tree under Wine (ctest's emulator), in
# that tree's own prefix.
# Every Windows program of a test starts through here: no process is started
# that the shell's own words can spare.
here=.
[[ $0 != */* ]] || here=${0%/*}
root=$here/..
# The prefix is that of the tree the program belongs to, unless a test of
# another tree runs it there (LOADER_WINE_TREE, set by scripts/wine-env.sh):
# the 64-bit helpers that drive a 32-bit tree's programs.
tree=${LOADER_WINE_TREE:-}
if [ -z "$tree" ]; then
  tree=$1
  [[ $tree == /* ]] || tree=$PWD/$tree
  tree=${tree%/*}
  while [ -n "$tree" ] && [ ! -f "$tree/CMakeCache.txt" ]; do
    tree=${tree%/*}
  done
fi
if [ ! -f "$tree/CMakeCache.txt" ]; then
  echo "wine-run: $1 is not inside a build tree" >&2
  exit 2
fi
source "$root/scripts/wine-env.sh" "$tree"

# The machine field of a Windows program's header, in hex (014c: i386,
# 8664: x86-64), in $machine; empty for any other file. Read byte by byte by
# the shell (call it with LC_ALL=C, so a byte is a character).
pe_machine() { # FILE
  machine=''
  local fd byte i offset=0 end=64
  local -a b=()
  exec {fd}<"$1" || return 0
  for ((i = 0; i < end; i++)); do
    IFS= read -r -d '' -n 1 -u "$fd" byte || break
    printf -v 'b[i]' '%d' "'$byte"
    if ((i == 63)); then
      offset=$((b[60] | b[61] << 8 | b[62] << 16 | b[63] << 24))
      ((offset > 0 && offset < 4096)) || break
      end=$((offset + 6))
    fi
  done
  exec {fd}<&-
  ((end == 64 || i < end)) || printf -v machine '%02x%02x' "${b[offset + 5]}" "${b[offset + 4]}"
}
# A 32-bit program starts through Wine's 32-bit loader, which a kernel without
# 32-bit support runs only under emulation (scripts/win32-emulation.sh).
loader=$WINE multiarch=x86_64-linux-gnu
LC_ALL=C pe_machine "$1" 2>/dev/null
[ "$machine" != 014c ] || loader=$WINE32 multiarch=i386-linux-gnu
# LOADER_MODEM_LINES=1: give pseudo-terminals the modem lines of a real UART.
# Every Wine process takes the shim of its own loader, a 32-bit program's
# 64-bit helpers (its console) too: the dynamic loader reads $LIB as
# lib/<its multiarch name>. A run with the shim never goes on without it.
if [ "${LOADER_MODEM_LINES:-0}" = 1 ]; then
  shims=$LOADER_NATIVE_TREE/tests/winebed
  if [ ! -f "$shims/lib/$multiarch/libwine_modem_lines.so" ]; then
    echo "wine-run: LOADER_MODEM_LINES=1, but $shims/lib/$multiarch/libwine_modem_lines.so is not built" >&2
    exit 2
  fi
  export LD_PRELOAD="$shims/\$LIB/libwine_modem_lines.so${LD_PRELOAD:+:$LD_PRELOAD}"
fi
exec "$loader" "$@"

#!/usr/bin/env bash
# Wine for one build tree: a private prefix inside it, never the user's own.
# Source it with the build tree as $1; it sets WINEPREFIX and friends.
case $1 in
  /*) _wine_tree=${1%/} ;;
  *) _wine_tree=$(cd -P "$1" && pwd) ;;
esac
export WINEPREFIX="$_wine_tree/wineprefix"
export WINEDEBUG=${WINEDEBUG:--all}
# The 64-bit loader by its path: with wine32 installed, the plain wine
# launcher would start every program through the 32-bit loader (emulated on
# a kernel that runs no 32-bit code). 32-bit runs name their loader too.
export WINE=${WINE:-/usr/lib/wine/wine64}
export WINELOADER=$WINE
export WINE32=${WINE32:-/usr/lib/wine/wine}
# Where that loader runs under qemu-user (7.2), qemu looks for free guest
# space page by page at every mapping, and Wine maps thousands of times as it
# starts: a guest space of 2 GiB for Windows and 64 MiB above it for Wine's
# Unix libraries cuts a start from about 50 s to about 8 s. Only an emulated
# 32-bit process reads it.
export QEMU_RESERVED_VA=${QEMU_RESERVED_VA:-0x84000000}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
# COM1 and COM2 of the prefix are the links line1 and line2 in this folder;
# a test points them at its pty.
export LOADER_PORTS_DIR="$_wine_tree/ports"
# A test that ctest gave a bed of its own (RESOURCE_GROUPS winebed:1), or a
# script told LOADER_WINE_BED=K: bed 0 is the tree's prefix on the caller's
# display, bed K its copy in bedK/ with its own ports and X server
# (scripts/wine-beds.sh).
_wine_bed=${LOADER_WINE_BED:-}
if [ -z "$_wine_bed" ] && [[ ${CTEST_RESOURCE_GROUP_0_WINEBED:-} =~ ^id:([0-9]+) ]]; then
  _wine_bed=${BASH_REMATCH[1]}
fi
if [ -n "$_wine_bed" ] && [ "$_wine_bed" != 0 ]; then
  export WINEPREFIX="$_wine_tree/bed$_wine_bed/wineprefix"
  export LOADER_PORTS_DIR="$_wine_tree/bed$_wine_bed/ports"
  if [ -f "$_wine_tree/bed$_wine_bed/display" ]; then
    read -r DISPLAY <"$_wine_tree/bed$_wine_bed/display"
    export DISPLAY
  fi
fi
# The tree whose Windows helpers of the test bed (desktop_holder.exe,
# loader_probe.exe) run in this prefix: a 32-bit tree borrows the 64-bit
# tree's, which start at full speed where 32-bit code is emulated.
export LOADER_HELPER_TREE=${LOADER_HELPER_TREE:-$_wine_tree}
# Programs that a script of this tree starts through wine-run.sh run in this
# prefix, wherever they were built.
export LOADER_WINE_TREE=$_wine_tree
# Native helpers of the test bed (the line peer, the receiver simulator).
export LOADER_NATIVE_TREE=${LOADER_NATIVE_TREE:-"${_wine_tree%/*}/native"}

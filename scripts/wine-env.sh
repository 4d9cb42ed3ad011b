#!/usr/bin/env bash
# Wine for one build tree: a private prefix inside it, never the user's own.
# Source it with the build tree as $1; it sets WINEPREFIX and friends.
_wine_tree=$(cd "$1" && pwd)
export WINEPREFIX="$_wine_tree/wineprefix"
export WINEDEBUG=${WINEDEBUG:--all}
# The 64-bit loader by its path: with wine32 installed, the plain wine
# launcher would start every program through the 32-bit loader (emulated on
# a kernel that runs no 32-bit code). 32-bit runs name their loader too.
export WINE=${WINE:-/usr/lib/wine/wine64}
export WINELOADER=$WINE
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
# COM1 and COM2 of the prefix are the links line1 and line2 in this folder;
# a test points them at its pty.
export LOADER_PORTS_DIR="$_wine_tree/ports"
# Native helpers of the test bed (the line peer, the receiver simulator).
export LOADER_NATIVE_TREE=${LOADER_NATIVE_TREE:-"$(cd "$_wine_tree/.." && pwd)/native"}

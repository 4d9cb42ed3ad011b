#!/usr/bin/env bash
# Wine for one build tree: a private prefix inside it, never the user's own.
# Source it with the build tree as $1; it sets WINEPREFIX and friends.
_wine_tree=$(cd "$1" && pwd)
export WINEPREFIX="$_wine_tree/wineprefix"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}

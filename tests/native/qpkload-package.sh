#!/usr/bin/env bash
# qpkload-package.sh NATIVE_TREE
# Makes the Debian package of qpkload from the tree as the README says, and
# checks what a user gets from it: the program in /usr/bin, without symbols,
# its dependencies declared, and that it runs.
set -euo pipefail
tree=$(cd "$1" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$tree/CMakeCache.txt")
(cd "$tree" && cpack -G DEB >/dev/null)
deb=$(ls "$tree"/qpkload_"$version"_*.deb)
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
dpkg-deb -c "$deb" | grep -q ' ./usr/bin/qpkload$' || fail "no /usr/bin/qpkload in $deb"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "the package declares no dependency on libc6"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
! readelf -S "$unpacked/usr/bin/qpkload" | grep -q '\.symtab' || fail "qpkload in the package keeps its symbols"
[ "$("$unpacked/usr/bin/qpkload" --version)" = "qpkload $version" ] || fail "the packaged qpkload does not run"
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes, depends on $(dpkg-deb -f "$deb" Depends)"
((failures == 0))

#!/usr/bin/env bash
# make-deb.sh TREE OUTDIR       writes OUTDIR/qpkload_VERSION-REVISION_ARCH.deb
# make-deb.sh --stage TREE DIR  lays the package's files out in DIR (as
#                               installed, with DEBIAN/), and stops there
#
# The Debian package of qpkload from a built Linux tree (build/native for
# amd64, build/arm64, build/armhf): the program without symbols, its manual
# page and bash completion (CMake's install), and what the package adds: the
# station service qpkload-station@.service with its user (sysusers.d), an
# example configuration, the copyright file and the changelog. The version
# is the project's (CMakeLists.txt); the architecture the tree's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
stage_only=
if [ "${1:-}" = --stage ]; then
  stage_only=yes
  shift
fi
if [ $# -ne 2 ]; then
  echo "usage: make-deb.sh [--stage] TREE OUTDIR" >&2
  exit 2
fi
tree=$(cd "$1" && pwd)
umask 022

cached() { sed -n "s/^$1:[A-Z]*=//p" "$tree/CMakeCache.txt"; }
version=$(cached CMAKE_PROJECT_VERSION)
# The compiler's GNU triplet names the Debian architecture.
compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$tree"/CMakeFiles/*/CMakeCXXCompiler.cmake)
triplet=$("$compiler" -dumpmachine)
arch=$(dpkg-architecture -t "$triplet" -q DEB_HOST_ARCH 2>/dev/null)
# The packaging's own revision: raised when the package changes and the
# program does not.
revision=1
deb_version=$version-$revision
maintainer='ZEPHIRONIX <support@zephironix.invalid>'
# Paths as Debian 12's systemd package has them.
unit_dir=lib/systemd/system
sysusers_dir=usr/lib/sysusers.d
doc=usr/share/doc/qpkload
# The last commit's time stamps the changelog and the files: the same tree
# makes the same package.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

if [ -n "$stage_only" ]; then
  stage=$2
else
  mkdir -p "$2"
  outdir=$(cd "$2" && pwd)
  stage=$(mktemp -d)
  trap 'rm -rf "$stage"' EXIT
fi
rm -rf "$stage"
mkdir -p "$stage"

DESTDIR=$stage cmake --install "$tree" --prefix /usr >/dev/null
# Without symbols, and without the compiler's notes, as dh_strip leaves a program.
"$(cached CMAKE_STRIP)" --remove-section=.comment --remove-section=.note "$stage/usr/bin/qpkload"
gzip -9n "$stage/usr/share/man/man1/qpkload.1"
install -D -m 644 "$root/packaging/qpkload-station@.service" "$stage/$unit_dir/qpkload-station@.service"
sed -f "$root/packaging/qpkload-station-mqtt.sed" "$root/packaging/qpkload-station@.service" |
  install -D -m 644 /dev/stdin "$stage/$unit_dir/qpkload-station-mqtt@.service"
install -D -m 755 "$root/packaging/qpkload-station" "$stage/usr/lib/qpkload/qpkload-station"
install -D -m 644 "$root/packaging/sysusers.conf" "$stage/$sysusers_dir/qpkload.conf"
install -D -m 644 "$root/packaging/station.conf" "$stage/$doc/examples/station.conf"
install -D -m 644 "$root/packaging/http.conf" "$stage/$doc/examples/http.conf"
install -D -m 644 "$root/packaging/copyright" "$stage/$doc/copyright"
install -D -m 644 "$root/packaging/lintian-overrides" "$stage/usr/share/lintian/overrides/qpkload"
install -d -m 755 "$stage/etc/qpkload"
{
  echo "qpkload ($deb_version) unstable; urgency=medium"
  echo
  echo "  * qpkload $version, with its manual page, bash completion and the"
  echo "    flashing station as a service (qpkload-station@.service)."
  echo
  echo " -- $maintainer  $(date -R -u -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$stage/$doc/changelog.Debian.gz"
chmod 644 "$stage/$doc/changelog.Debian.gz"

# The libraries' packages as dpkg-shlibdeps finds them. For another
# architecture they lie in the cross toolchain's folder, and their packages
# (libc6-arm64-cross and the like) name the target's own (libc6:arm64);
# libcrypto (libssl3, the image's SHA-256) has no cross package: the
# target's own (libssl3:arm64, by multiarch) lies in /usr/lib/TRIPLET, where
# dpkg-shlibdeps looks for the architecture it is given, with its symbols.
shlibdeps_work=$(mktemp -d)
mkdir "$shlibdeps_work/debian"
printf 'Source: qpkload\n\nPackage: qpkload\nArchitecture: any\n' >"$shlibdeps_work/debian/control"
shlibdeps_options=()
[ "$arch" = "$(dpkg --print-architecture)" ] || shlibdeps_options=("-l/usr/$triplet/lib")
shlibs=$(cd "$shlibdeps_work" && DEB_HOST_ARCH=$arch dpkg-shlibdeps -O "${shlibdeps_options[@]}" \
  -e "$stage/usr/bin/qpkload" 2>"$shlibdeps_work/errors") || true
depends=$(sed -n 's/^shlibs:Depends=//p' <<<"$shlibs" | sed -E "s/:$arch\b|-$arch-cross\b//g")
if [ ${#shlibdeps_options[@]} -gt 0 ]; then
  # libstdc++6-ARCH-cross has no symbols file, so its shlibs give no version:
  # the minimum is that of the newest version node qpkload needs, as this
  # machine's own libstdc++6 dates it (the nodes are the same on every
  # architecture). Named with its architecture: a machine with multiarch
  # (wine32:i386) has more than one.
  node=$(readelf -V --wide "$stage/usr/bin/qpkload" | grep -oE 'GLIBCXX_3\.4(\.[0-9]+)?' |
    sort -V | tail -n 1)
  minimum=$(awk -v n="$node" '$1 == n "@" n { print $2 }' \
    "$(dpkg-query --control-path "libstdc++6:$(dpkg --print-architecture)" symbols)")
  depends=$(sed -E "s/libstdc\+\+6(,|$)/libstdc++6 (>= $minimum)\1/" <<<"$depends")
fi
if [ -z "$depends" ]; then
  echo "make-deb: dpkg-shlibdeps found no dependencies of qpkload ($arch):" >&2
  cat "$shlibdeps_work/errors" >&2
  exit 1
fi
rm -rf "$shlibdeps_work"

mkdir -p "$stage/DEBIAN"
cat >"$stage/DEBIAN/control" <<CONTROL
Package: qpkload
Version: $deb_version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $depends
Section: utils
Priority: optional
Description: load .QPK firmware images into satellite receivers
 qpkload answers a satellite receiver's block requests from a .QPK firmware
 image over a serial line (a USB adapter or a UART): one receiver, or many
 at once, one on each line. It shows a progress line on a terminal, writes
 log lines or JSON events for a script, and ends with a status that tells
 how each load ended.
 .
 The service qpkload-station@NAME runs a flashing station at boot: it loads
 every receiver that comes on the lines /etc/qpkload/NAME.conf names, as
 the system user qpkload, writes its events to the journal and keeps a
 record of every unit in /var/log/qpkload.
CONTROL
install -m 755 "$root/packaging/postinst" "$root/packaging/postrm" "$stage/DEBIAN/"
(cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z |
  xargs -0 md5sum >DEBIAN/md5sums)
chmod 644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"
[ -z "$stage_only" ] || exit 0

deb=$outdir/qpkload_${deb_version}_$arch.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "make-deb: $deb"

#!/usr/bin/env bash
# Installs what the build and the tests need, once; later runs find it there.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev clang-format
  # The compiler cache of the developer's quick loop (docs/development.md).
  ccache
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  googletest libbenchmark-dev
  wine wine64 xvfb imagemagick xdotool libx11-dev
  dpkg-dev
  zip
  # qpkload for ARM boards, run here under emulation; its Debian packages and
  # their station service; the service's events through an MQTT broker.
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user
  # The modem-line shim for Wine's 32-bit loader (gcc-multilib would remove
  # the ARM cross compilers).
  g++-i686-linux-gnu
  lintian systemd strace bash-completion
  # qpkload --mqtt's client library, for this machine and both ARM trees (by
  # multiarch, as libssl below); the broker and a subscriber for its tests.
  libmosquitto-dev libmosquitto-dev:arm64 libmosquitto-dev:armhf
  mosquitto mosquitto-clients python3-paho-mqtt
  # The field bed: emulated machines on Debian's own kernels, their
  # initramfs made of busybox, the kernel's modules and qpkload.
  qemu-system-x86 qemu-system-arm busybox-static kmod cpio
  # Its station box: a Debian system made from the archive, on an ext4 image.
  mmdebstrap e2fsprogs
  # A slow disk for the unit log's tests: a FUSE file system in Python.
  fuse3 python3-fuse
  # SHA-256 of the image (libcrypto), for this machine and both ARM trees:
  # Debian has no cross package of it, so the ARM ones come by multiarch.
  libssl-dev libssl-dev:arm64 libssl-dev:armhf
  # The station's page (qpkload --http): its HTTP server, libmicrohttpd, here
  # and for both ARM trees by multiarch; the page's rows in Debian's chromium,
  # headless, through chromium-driver and Debian's python3-selenium.
  libmicrohttpd-dev libmicrohttpd-dev:arm64 libmicrohttpd-dev:armhf
  chromium chromium-driver python3-selenium
)
# The architectures the multiarch packages above are for.
foreign_archs=(arm64 armhf)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The 32-bit build runs in Wine's 32-bit loader, of the i386 architecture;
# this kernel runs it only under qemu-user's emulation (scripts/win32-emulation.sh).
if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"; then
  cat <<'NOTE'
install-deps: installing wine32:i386 (and enabling the i386 architecture). From
  then on a plain "wine" on this machine starts every program through Wine's
  32-bit loader, 64-bit ones included. This project's scripts name the loader
  by its path (/usr/lib/wine/wine64 for 64-bit programs), so its tests are not
  affected; "apt-get remove wine32:i386" undoes it.
NOTE
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
  missing+=(wine32:i386)
fi
if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  for arch in "${foreign_archs[@]}"; do
    dpkg --print-foreign-architectures | grep -qx "$arch" ||
      "${sudo_cmd[@]}" dpkg --add-architecture "$arch"
  done
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

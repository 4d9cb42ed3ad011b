#!/usr/bin/env bash
# make-guest.sh ARCH: the field bed's guest for ARCH (amd64 or arm64), made
# once and kept under build/field/ARCH: Debian's own kernel (from its
# package, taken apart with dpkg-deb, never installed here), and an
# initramfs with busybox-static, the kernel's USB serial modules with what
# they need, and qpkload with its libraries: on amd64 the native tree's, as
# ldd finds them here; on arm64 the one of the arm64 tree's .deb
# (scripts/make-deb.sh), with Debian's own arm64 libraries (multiarch), as a
# board that installed the package has them. A row appends its own small
# archive (the run script and the image) to it; see lib.sh.
#
# Prints the guest's folder. Ends with status 3, and the reason on stderr,
# where this machine cannot make the guest.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
arch=${1:-amd64}
guest=$root/build/field/$arch
cannot() { echo "$*" >&2; exit 3; }
source "$root/tests/field/modules.sh"
case $arch in
  amd64)
    build_tree=$root/build/native
    modules=(xhci-pci ftdi_sio)
    [ -x /bin/busybox ] && file_is_static=$(LC_ALL=C ldd /bin/busybox 2>&1 || true)
    [[ ${file_is_static:-} == *"not a dynamic"* ]] || cannot "no static busybox (Debian's busybox-static)"
    ;;
  arm64)
    build_tree=$root/build/arm64
    # The console is a virtio one (hvc0), on virt's MMIO transport: the
    # machine's one PL011 is the line.
    modules=(xhci-pci ftdi_sio virtio_mmio virtio_console)
    libdirs=(/lib/aarch64-linux-gnu /usr/lib/aarch64-linux-gnu)
    [ -e /lib/aarch64-linux-gnu/libc.so.6 ] ||
      cannot "no arm64 C library here (Debian's libc6:arm64, by multiarch)"
    command -v aarch64-linux-gnu-readelf >/dev/null || cannot "no aarch64-linux-gnu-readelf here"
    ;;
  *) cannot "make-guest: no guest for $arch" ;;
esac
qpkload=$build_tree/qpkload/qpkload
[ -x "$qpkload" ] || cannot "no qpkload in build/${build_tree##*/} (scripts/build.sh ${build_tree##*/})"
for tool in dpkg-deb apt-get modprobe depmod cpio gzip flock; do
  command -v "$tool" >/dev/null || cannot "no $tool here"
done

# The kernel's package and its modules, unpacked for a moment: some 500 MB.
free_kb=$(df -Pk "$root" | awk 'NR == 2 { print $4 }')
((free_kb > 1024 * 1024)) || cannot "less than 1 GiB free under $root ($((free_kb / 1024)) MiB)"

# Rows that start together make the guest once: the first makes it, the
# others wait for it.
mkdir -p "$guest"
exec {lock}>"$guest.lock"
flock "$lock"
# The guest is made again when qpkload, this script or the guest's init is
# newer than it.
stamp=$guest/initrd.img
if [ -f "$stamp" ] && [ "$stamp" -nt "$qpkload" ] && [ "$stamp" -nt "$0" ] &&
  [ "$stamp" -nt "$root/tests/field/init" ] && [ "$stamp" -nt "$root/tests/field/modules.sh" ]; then
  echo "$guest"
  exit 0
fi

# A package of ARCH, fetched once into FILE.
fetch() { # PACKAGE FILE
  [ ! -f "$guest/$2" ] || return 0
  (cd "$guest" && apt-get download "$1:$arch" >download.log 2>&1) ||
    cannot "apt-get download $1:$arch failed: $(tail -n 1 "$guest/download.log")"
  mv "$guest/${1}"_*.deb "$guest/$2"
}
# The kernel: the package that linux-image-ARCH names.
if [ ! -f "$guest/kernel.deb" ]; then
  package=$(apt-cache depends "linux-image-$arch:$arch" 2>/dev/null | awk '/Depends: linux-image-/ { print $2; exit }')
  [ -n "$package" ] || cannot "apt-cache names no kernel package for linux-image-$arch"
  fetch "${package%:*}" kernel.deb
fi
rm -rf "$guest/kernel"
dpkg-deb -x "$guest/kernel.deb" "$guest/kernel"
release=$(basename "$(ls -d "$guest"/kernel/lib/modules/*)")
depmod -b "$guest/kernel" "$release"
cp "$guest"/kernel/boot/vmlinuz-"$release" "$guest/vmlinuz"

tree=$guest/initramfs
rm -rf "$tree"
mkdir -p "$tree"/{bin,dev,proc,sys,run/lock,tmp,etc,field,lib/modules}
if [ "$arch" = amd64 ]; then
  cp /bin/busybox "$tree/bin/busybox"
else
  fetch busybox-static busybox.deb
  rm -rf "$guest/busybox"
  dpkg-deb -x "$guest/busybox.deb" "$guest/busybox"
  cp "$guest/busybox/bin/busybox" "$tree/bin/busybox"
  rm -rf "$guest/busybox"
fi
ln -s busybox "$tree/bin/sh"

# The modules in the order they load.
copy_modules "$guest/kernel" "$release" "$tree" /etc/field-modules "${modules[@]}"

# qpkload and every library it loads, at the paths the loader knows them by.
mkdir -p "$tree/usr/bin"
if [ "$arch" = amd64 ]; then
  cp "$qpkload" "$tree/usr/bin/qpkload"
  for lib in $(ldd "$qpkload" | grep -o '/[^ ]*'); do
    mkdir -p "$tree$(dirname "$lib")"
    cp -L "$lib" "$tree$lib"
  done
else
  rm -rf "$guest/deb"
  "$root/scripts/make-deb.sh" "$root/build/arm64" "$guest/deb" >/dev/null
  dpkg-deb -x "$guest"/deb/qpkload_*_arm64.deb "$guest/deb/root"
  cp "$guest/deb/root/usr/bin/qpkload" "$tree/usr/bin/qpkload"
  rm -rf "$guest/deb"
  # The loader its header names, then every library named as needed, by
  # each that needs it, from Debian's arm64 packages here.
  needed() { aarch64-linux-gnu-readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
  interpreter=$(aarch64-linux-gnu-readelf -l "$tree/usr/bin/qpkload" |
    sed -n 's/.*interpreter: \(.*\)\]/\1/p')
  mkdir -p "$tree$(dirname "$interpreter")"
  cp -L "$interpreter" "$tree$interpreter"
  pending=$(needed "$tree/usr/bin/qpkload")
  while [ -n "$pending" ]; do
    set -- $pending
    pending=
    for name; do
      [ ! -e "$tree/lib/aarch64-linux-gnu/$name" ] || continue
      found=
      for dir in "${libdirs[@]}"; do
        [ -e "$dir/$name" ] && found=$dir/$name && break
      done
      [ -n "$found" ] || cannot "no arm64 $name here (Debian's arm64 libraries, by multiarch)"
      mkdir -p "$tree/lib/aarch64-linux-gnu"
      cp -L "$found" "$tree/lib/aarch64-linux-gnu/$name"
      pending="$pending $(needed "$found")"
    done
  done
fi

cp "$root/tests/field/init" "$tree/init"
chmod +x "$tree/init"
(cd "$tree" && find . | cpio -o -H newc --quiet | gzip -1) >"$stamp.new"
mv "$stamp.new" "$stamp"
rm -rf "$guest/kernel"
echo "$release" >"$guest/release"
echo "$guest"

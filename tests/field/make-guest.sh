#!/usr/bin/env bash
# make-guest.sh ARCH: the field bed's guest for ARCH (amd64), made once and
# kept under build/field/ARCH: Debian's own kernel (from its package, taken
# apart with dpkg-deb, never installed here), and an initramfs with
# busybox-static, the kernel's USB serial modules with what they need, and
# qpkload of the native tree with its libraries. A row appends its own small
# archive (the run script and the image) to it; see lib.sh.
#
# Prints the guest's folder. Ends with status 3, and the reason on stderr,
# where this machine cannot make the guest.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
arch=${1:-amd64}
[ "$arch" = amd64 ] || { echo "make-guest: no guest for $arch yet" >&2; exit 3; }
guest=$root/build/field/$arch
qpkload=$root/build/native/qpkload/qpkload
modules=(xhci-pci ftdi_sio)

cannot() { echo "$*" >&2; exit 3; }
[ -x "$qpkload" ] || cannot "no qpkload in build/native (scripts/build.sh native)"
[ -x /bin/busybox ] && file_is_static=$(LC_ALL=C ldd /bin/busybox 2>&1 || true)
[[ ${file_is_static:-} == *"not a dynamic"* ]] || cannot "no static busybox (Debian's busybox-static)"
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
  [ "$stamp" -nt "$root/tests/field/init" ]; then
  echo "$guest"
  exit 0
fi

# The kernel: the package that linux-image-amd64 names, fetched once.
if [ ! -f "$guest/kernel.deb" ]; then
  package=$(apt-cache depends "linux-image-$arch" 2>/dev/null | awk '/Depends: linux-image-/ { print $2; exit }')
  [ -n "$package" ] || cannot "apt-cache names no kernel package for linux-image-$arch"
  (cd "$guest" && apt-get download "$package" >download.log 2>&1) ||
    cannot "apt-get download $package failed: $(tail -n 1 "$guest/download.log")"
  mv "$guest/$package"_*.deb "$guest/kernel.deb"
fi
rm -rf "$guest/kernel"
dpkg-deb -x "$guest/kernel.deb" "$guest/kernel"
release=$(basename "$(ls -d "$guest"/kernel/lib/modules/*)")
depmod -b "$guest/kernel" "$release"
cp "$guest"/kernel/boot/vmlinuz-"$release" "$guest/vmlinuz"

tree=$guest/initramfs
rm -rf "$tree"
mkdir -p "$tree"/{bin,dev,proc,sys,run/lock,tmp,etc,field,lib/modules}
cp /bin/busybox "$tree/bin/busybox"
ln -s busybox "$tree/bin/sh"

# The modules in the order they load: modprobe's own list of insmods.
: >"$tree/etc/field-modules"
for module in "${modules[@]}"; do
  modprobe -d "$guest/kernel" -S "$release" --show-depends "$module" |
    while read -r verb path _; do
      [ "$verb" = insmod ] || continue
      local_path=/lib/modules/${path##*/}
      grep -qx "$local_path" "$tree/etc/field-modules" && continue
      cp "$path" "$tree$local_path"
      echo "$local_path" >>"$tree/etc/field-modules"
    done
done

# qpkload and every library it loads, at the paths the loader knows them by.
mkdir -p "$tree/usr/bin"
cp "$qpkload" "$tree/usr/bin/qpkload"
for lib in $(ldd "$qpkload" | grep -o '/[^ ]*'); do
  mkdir -p "$tree$(dirname "$lib")"
  cp -L "$lib" "$tree$lib"
done

cp "$root/tests/field/init" "$tree/init"
chmod +x "$tree/init"
(cd "$tree" && find . | cpio -o -H newc --quiet | gzip -1) >"$stamp.new"
mv "$stamp.new" "$stamp"
rm -rf "$guest/kernel"
echo "$release" >"$guest/release"
echo "$guest"

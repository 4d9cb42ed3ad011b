#!/usr/bin/env bash
# make-box.sh: the field bed's station box, made once and kept under
# build/field/box: a Debian bookworm system under systemd, as a factory
# puts one on a PC (mmdebstrap from the Debian archive apt uses here:
# apt, systemd, udev and qpkload's libraries, no recommends), with the
# kernel of the amd64 guest (tests/field/make-guest.sh) and its modules
# for the disk, the xHCI controller and the USB serial drivers, on an ext4
# disk image (base.img, written by no row: each boots a copy). Its first
# stage (box-initrd.img, tests/field/box/init) mounts the disk and starts
# systemd. A row's own files (the .deb, the image, the row's script
# tests/field/box/box.sh) come on a second disk; rootfs/ here holds what the
# box adds for the bed: the journal forwarded to its second serial port,
# and the unit that runs the row's script at each boot.
#
# Made again when its recipe (this folder) or the kernel changes. Prints
# the box's folder. Ends with status 3, and the reason on stderr, where
# this machine cannot make the box.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
here=$root/tests/field/box
source "$root/tests/field/modules.sh"
box=$root/build/field/box
# The drivers the box needs: its disk, and the adapters udev loads theirs for.
disk_modules=(virtio_pci virtio_blk ext4)
module_folders=(drivers/usb drivers/virtio drivers/block/virtio_blk.ko fs/ext4 fs/jbd2 fs/mbcache.ko
  crypto lib)

cannot() { echo "$*" >&2; exit 3; }
for tool in mmdebstrap mkfs.ext4 dpkg-deb depmod modprobe cpio gzip flock; do
  command -v "$tool" >/dev/null || cannot "no $tool here (Debian's mmdebstrap, e2fsprogs, kmod, cpio)"
done
free_kb=$(df -Pk "$root" | awk 'NR == 2 { print $4 }')
((free_kb > 3 * 1024 * 1024)) || cannot "less than 3 GiB free under $root ($((free_kb / 1024)) MiB)"

# The kernel: the amd64 guest's, fetched and cached by its script.
status=0
guest=$("$root/tests/field/make-guest.sh" amd64 2>"$root/build/field/make-box-guest.err") || status=$?
((status == 0)) || { cat "$root/build/field/make-box-guest.err" >&2; exit "$status"; }
release=$(cat "$guest/release")

mkdir -p "$box"
exec {lock}>"$box.lock"
flock "$lock"
recipe=$( (cd "$here" && find . -type f ! -name box.sh | LC_ALL=C sort | xargs sha256sum) |
  cat - "$root/tests/field/modules.sh" <(echo "$release") | sha256sum | cut -d' ' -f1)
if [ -f "$box/base.img" ] && [ "$(cat "$box/recipe" 2>/dev/null)" = "$recipe" ]; then
  echo "$box"
  exit 0
fi
rm -f "$box/recipe"

# The archive apt fetches bookworm's main from on this machine.
mirror=$(apt-cache policy | awk '$3 == "bookworm/main" && $5 == "Packages" { print $2; exit }')
[ -n "$mirror" ] || cannot "apt here knows no Debian archive with bookworm/main (apt-get update?)"
tree=$box/rootfs
rm -rf "$tree"
started=$SECONDS
# The box has no network: the package's libraries (its Depends) are in the
# system already, as apt would fetch them on a factory's box.
if ! mmdebstrap --variant=apt \
  --include=systemd,systemd-sysv,udev,kmod,libssl3,libmosquitto1,libmicrohttpd12 \
  --aptopt='APT::Install-Recommends "false"' bookworm "$tree" "$mirror" >"$box/mmdebstrap.log" 2>&1; then
  rm -rf "$tree"
  if grep -qE 'Failed to fetch|Could not resolve|Temporary failure|Unable to connect' "$box/mmdebstrap.log"; then
    cannot "the Debian archive at $mirror cannot be reached: $(grep -m1 -E 'Failed to fetch|Could not' "$box/mmdebstrap.log")"
  fi
  echo "make-box: mmdebstrap failed (build/field/box/mmdebstrap.log):" >&2
  tail -n 20 "$box/mmdebstrap.log" >&2
  exit 1
fi
echo "make-box: bookworm from $mirror in $((SECONDS - started)) s" >"$box/made.txt"

# The kernel's modules that the box's drivers need, from its package.
kernel=$box/kernel
rm -rf "$kernel"
mkdir -p "$kernel"
dpkg-deb --fsys-tarfile "$guest/kernel.deb" | tar -x -C "$kernel" --wildcards \
  "./lib/modules/$release/modules.builtin*" "./lib/modules/$release/modules.order" \
  "${module_folders[@]/#/./lib/modules/$release/kernel/}"
mkdir -p "$tree/usr/lib/modules"
cp -a "$kernel/lib/modules/$release" "$tree/usr/lib/modules/"
rm -rf "$kernel"
depmod -b "$tree" "$release"

cp -a "$here/rootfs/." "$tree/"
mkdir -p "$tree/field" "$tree/etc/systemd/system/multi-user.target.wants"
ln -sf /etc/systemd/system/field-box.service "$tree/etc/systemd/system/multi-user.target.wants/"
# A box that has booted before: no first-boot questions.
echo 5eb0c0de5eb0c0de5eb0c0de5eb0c0de >"$tree/etc/machine-id"
echo station >"$tree/etc/hostname"

# The first stage: busybox, the disk's modules, tests/field/box/init.
stage=$box/initramfs
rm -rf "$stage"
mkdir -p "$stage"/{bin,dev,proc,sys,newroot,etc,lib/modules}
cp /bin/busybox "$stage/bin/busybox"
ln -s busybox "$stage/bin/sh"
copy_modules "$tree" "$release" "$stage" /etc/box-modules "${disk_modules[@]}"
install -m 755 "$here/init" "$stage/init"
(cd "$stage" && find . | cpio -o -H newc --quiet | gzip -1) >"$box/box-initrd.img"
rm -rf "$stage"
cp "$guest/vmlinuz" "$box/vmlinuz"

rm -f "$box/base.img"
mkfs.ext4 -q -F -L box -d "$tree" "$box/base.img.new" 1536M >/dev/null
mv "$box/base.img.new" "$box/base.img"
rm -rf "$tree"
echo "make-box: the box ready after $((SECONDS - started)) s" >>"$box/made.txt"
echo "$recipe" >"$box/recipe"
echo "$box"

#!/usr/bin/env bash
# Sourced by scripts/win32-run.sh: makes Wine's 32-bit loader start on this
# machine, for the 32-bit run alone.
#
# win32_emulation_start: on an ordinary kernel i386 programs run natively and
#   nothing is done. On a kernel without 32-bit support, qemu-user's i386
#   emulator is registered with binfmt_misc for i386 programs; a registration
#   that is there already (another owner's) is left as it is. Fails with the
#   reason on stdout when the 32-bit loader cannot start.
# win32_emulation_stop: removes the registration made here, if any; the
#   caller runs it from a trap, on every way out.

readonly WIN32_BINFMT_NAME=qpkload-test-i386
readonly WIN32_BINFMT_DIR=/proc/sys/fs/binfmt_misc
# An i386 ELF executable: ELF, 32-bit, little-endian, version 1; type
# executable or shared object (the mask's fe); machine 3 (i386).
readonly WIN32_ELF_MAGIC='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
readonly WIN32_ELF_MASK='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
win32_registered=''

win32_loader_starts() {
  "${WINE32:-/usr/lib/wine/wine}" --version >/dev/null 2>&1
}

win32_emulation_start() {
  local wine32=${WINE32:-/usr/lib/wine/wine} emulator
  if [ ! -x "$wine32" ]; then
    echo "Wine's 32-bit loader ($wine32, of wine32:i386) is not installed"
    return 1
  fi
  win32_loader_starts && return 0
  emulator=$(command -v qemu-i386 || command -v qemu-i386-static || true)
  if [ -z "$emulator" ]; then
    echo "this kernel runs no 32-bit code, and qemu-i386 (qemu-user) is not installed"
    return 1
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "this kernel runs no 32-bit code, and registering qemu-i386 with binfmt_misc needs root"
    return 1
  fi
  if [ ! -w "$WIN32_BINFMT_DIR/register" ] &&
    ! mount -t binfmt_misc binfmt_misc "$WIN32_BINFMT_DIR" 2>/dev/null; then
    echo "this kernel runs no 32-bit code, and binfmt_misc cannot be mounted here"
    return 1
  fi
  if [ -e "$WIN32_BINFMT_DIR/$WIN32_BINFMT_NAME" ]; then
    # Left by a run that was killed: it did not make the loader start either.
    echo -1 >"$WIN32_BINFMT_DIR/$WIN32_BINFMT_NAME" 2>/dev/null || true
  fi
  if ! printf ':%s:M::%s:%s:%s:' "$WIN32_BINFMT_NAME" "$WIN32_ELF_MAGIC" "$WIN32_ELF_MASK" \
    "$emulator" >"$WIN32_BINFMT_DIR/register" 2>/dev/null; then
    echo "binfmt_misc refused the registration of $emulator"
    return 1
  fi
  win32_registered=yes
  if ! win32_loader_starts; then
    win32_emulation_stop
    echo "Wine's 32-bit loader does not start under $emulator"
    return 1
  fi
}

win32_emulation_stop() {
  [ -n "$win32_registered" ] || return 0
  echo -1 >"$WIN32_BINFMT_DIR/$WIN32_BINFMT_NAME" 2>/dev/null || true
  win32_registered=''
}

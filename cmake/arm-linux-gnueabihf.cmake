# 32-bit ARM Linux with hardware floating point (Debian's armhf) with
# Debian's cross toolchain (g++-arm-linux-gnueabihf). Programs built here run
# on this machine under qemu-user with the cross sysroot for their libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# The cross toolchain's folder, and the machine's own root for the target's
# multiarch packages (libssl-dev:ARCH, in /usr/lib/arm-linux-gnueabihf).
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /)
# pkg-config answers for the target's packages, not this machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The C library of the toolchain's folder, which its dynamic loader belongs
# to: the target's own (libc6:ARCH, there for libssl3:ARCH) lies in
# /lib/arm-linux-gnueabihf, which the loader would look in first, and the two builds
# do not mix.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib)
# GCC notes every std::vector iterator passed by value that GCC 7.1 passed
# differently; nothing here links code built by a GCC that old.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

#!/usr/bin/env bash
# Configures and builds the trees under build/: native (host g++), win64 and
# win32 (mingw-w64; of win32 the programs and its run's probes), tsan (the
# native tests under ThreadSanitizer), fuzz (clang), and arm64 and armhf
# (Debian's cross compilers; qpkload alone, tested under qemu-user). tsan,
# arm64 and armhf run against the native tree's simulator. TREE:TARGET,...
# builds only those targets of the tree (scripts/demo.sh: the programs it
# runs).
set -euo pipefail
# The repository itself, also when this script is reached through a link to
# its folder: a tree configured from another path is generated anew there.
root=$(cd -P "$(dirname "$0")/.." && pwd)
trees=("$@")
# A compiler launcher CMake cannot start would be kept in the tree's cache on
# its first configuration, and fail every compile from then on.
launcher=${CMAKE_CXX_COMPILER_LAUNCHER:-}
if [ -n "$launcher" ] && ! command -v "${launcher%% *}" >/dev/null; then
  echo "build: CMAKE_CXX_COMPILER_LAUNCHER is $launcher, which is not installed" \
    "(scripts/install-deps.sh installs ccache)" >&2
  exit 2
fi
[ ${#trees[@]} -gt 0 ] || trees=(native win64 win32 tsan fuzz arm64 armhf)

configure() {
  local tree=$1; shift
  # A tree keeps the compiler launcher of its first configuration: CMake
  # would take one exported later as a change of compiler, and rebuild all.
  local keep=()
  [ ! -f "$root/build/$tree/CMakeCache.txt" ] || keep=(env -u CMAKE_CXX_COMPILER_LAUNCHER)
  "${keep[@]}" cmake -S "$root" -B "$root/build/$tree" -G Ninja "$@" >/dev/null
}

for request in "${trees[@]}"; do
  tree=${request%%:*}
  targets=()
  [ "$tree" = "$request" ] || IFS=, read -r -a targets <<<"${request#*:}"
  case $tree in
    native) configure native ;;
    win64) configure win64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" ;;
    # Without precompiled headers: every file must build with its own includes.
    win32) configure win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" \
      -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON ;;
    tsan)
      # Its tests run against the native tree's simulator.
      "$0" native:receiver_sim >/dev/null
      configure tsan -DLOADER_SANITIZE=thread \
        -DLOADER_RECEIVER_SIM="$root/build/native/sim/receiver_sim"
      ;;
    fuzz) configure fuzz -DLOADER_SANITIZE=fuzz -DCMAKE_CXX_COMPILER=clang++ ;;
    arm64 | armhf)
      toolchain=aarch64-linux-gnu
      [ "$tree" = arm64 ] || toolchain=arm-linux-gnueabihf
      configure "$tree" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain.cmake" \
        -DLOADER_RECEIVER_SIM="$root/build/native/sim/receiver_sim"
      ;;
    *) echo "build: unknown tree $tree" >&2; exit 2 ;;
  esac
  echo "build: $tree${targets[*]:+ (${targets[*]})}"
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$root/build/$tree" --target "${targets[@]}"
  elif [ "$tree" = win32 ]; then
    # The programs, and what the 32-bit run starts beside them.
    cmake --build "$root/build/$tree" --target loader qpkload station thread_segment_probe \
      crash_probe serial_tests
  elif [ "$tree" = arm64 ] || [ "$tree" = armhf ]; then
    cmake --build "$root/build/$tree" --target qpkload
  else
    cmake --build "$root/build/$tree"
  fi
done

#!/usr/bin/env bash
# package.sh: the release. Builds loader.exe, qpkload.exe (the same
# loader from the command line) and station.exe (the station window, many
# receivers at once) for 32-bit and 64-bit Windows, and qpkload
# for Linux on amd64, arm64 and armhf (optimised, without symbols), and
# writes dist/:
#   qpk-loader-VERSION-win32.zip, qpk-loader-VERSION-win64.zip
#       each with loader.exe, qpkload.exe, station.exe and README.txt (what the tool does,
#       how to use it, the settings file, the exit statuses)
#   qpkload_VERSION-REVISION_amd64.deb, ..._arm64.deb, ..._armhf.deb
#       the Debian packages (scripts/make-deb.sh): qpkload, its manual page
#       and bash completion, and the station service
#   SHA256SUMS   the SHA-256 sums of all of them (sha256sum -c SHA256SUMS
#                checks them)
# It prints the DLLs each program imports and fails if one is not a system
# DLL that every Windows has, or if its header does not name Windows Vista.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

dist=$root/dist
rm -rf "$dist"
mkdir -p "$dist"
for arch in win32 win64; do
  case $arch in
    win32) toolchain=mingw-w64-i686 strip=i686-w64-mingw32-strip ;;
    win64) toolchain=mingw-w64-x86_64 strip=x86_64-w64-mingw32-strip ;;
  esac
  tree=$root/build/release-$arch
  cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain.cmake" >/dev/null
  cmake --build "$tree" --target loader qpkload station
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$tree/CMakeCache.txt")
  stage=$tree/package
  rm -rf "$stage"
  mkdir -p "$stage"
  for program in loader.exe qpkload/qpkload.exe station.exe; do
    exe=$(basename "$program")
    "$strip" -o "$stage/$exe" "$tree/$program"
    echo "package: $arch $exe $(stat -c %s "$stage/$exe") bytes (unstripped $(stat -c %s "$tree/$program"))"
  done
  "$root/scripts/check-imports.sh" "$stage/loader.exe" "$stage/qpkload.exe" "$stage/station.exe"
  sed "s/@VERSION@/$version/; s/@ARCH@/$arch/" "$root/res/release-readme.txt" |
    sed 's/$/\r/' >"$stage/README.txt"
  zip_name=qpk-loader-$version-$arch.zip
  (cd "$stage" && zip -q -X "$dist/$zip_name" loader.exe qpkload.exe station.exe README.txt)
  echo "package: dist/$zip_name"
done
for arch in amd64 arm64 armhf; do
  toolchain=()
  case $arch in
    arm64) toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake") ;;
    armhf) toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm-linux-gnueabihf.cmake") ;;
  esac
  tree=$root/build/release-$arch
  cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release "${toolchain[@]}" >/dev/null
  cmake --build "$tree" --target qpkload
  "$root/scripts/make-deb.sh" "$tree" "$dist" | sed "s|$dist/|dist/|"
done
(cd "$dist" && sha256sum ./*.zip ./*.deb | sed 's| \./| |' >SHA256SUMS)
echo "package: dist/SHA256SUMS"
cat "$dist/SHA256SUMS"

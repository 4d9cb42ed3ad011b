#!/usr/bin/env bash
# qpkload-package.sh TREE
# Makes the Debian package of qpkload from a built Linux tree (native, arm64,
# armhf) with scripts/make-deb.sh, and checks what a user gets from it: the
# files in their places, owned by root, the program without symbols and
# running (under QPKLOAD_RUNNER, an emulator, for another machine's), the
# architecture its binary is for and its dependencies declared, a manual page
# and a completion that know every option and every JSON event, and no
# lintian error.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/e2e/lib.sh"
tree=$(cd "$1" && pwd)
read -ra runner <<<"${QPKLOAD_RUNNER:-}"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$tree/CMakeCache.txt")

rm -rf "$tree/deb"
"$root/scripts/make-deb.sh" "$tree" "$tree/deb" >/dev/null
debs=("$tree"/deb/qpkload_"$version"-*_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || {
  echo "FAILED: no single package qpkload_$version-*.deb in $tree/deb"
  exit 1
}
deb=${debs[0]}
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
bin=$unpacked/usr/bin/qpkload

# ---------------------------------------------------------------- contents
# Every path with its mode; everything belongs to root.
contents=$(dpkg-deb -c "$deb")
while read -r mode path; do
  grep -qE "^$mode root/root .* \./${path//./\\.}\$" <<<"$contents" ||
    fail "no $path ($mode, root/root) in the package"
done <<'EOF'
-rwxr-xr-x usr/bin/qpkload
-rw-r--r-- usr/share/man/man1/qpkload.1.gz
-rw-r--r-- usr/share/bash-completion/completions/qpkload
-rw-r--r-- lib/systemd/system/qpkload-station@.service
-rw-r--r-- lib/systemd/system/qpkload-station-mqtt@.service
-rwxr-xr-x usr/lib/qpkload/qpkload-station
-rw-r--r-- usr/lib/sysusers.d/qpkload.conf
-rw-r--r-- usr/share/doc/qpkload/copyright
-rw-r--r-- usr/share/doc/qpkload/changelog.Debian.gz
-rw-r--r-- usr/share/doc/qpkload/examples/station.conf
drwxr-xr-x etc/qpkload/
EOF
! grep -v ' root/root ' <<<"$contents" | grep -q . || fail "files not owned by root in the package"

# ---------------------------------------------------------------- control
# The architecture, as the binary's own header says it.
machine=$(readelf -h "$bin" | sed -n 's/^ *Machine: *//p')
flags=$(readelf -h "$bin" | sed -n 's/^ *Flags: *//p')
case $machine in
  *X86-64) expected_arch=amd64 ;;
  AArch64) expected_arch=arm64 ;;
  ARM) [[ $flags == *hard-float* ]] && expected_arch=armhf || expected_arch="soft-float ARM" ;;
  *) expected_arch="unknown ($machine)" ;;
esac
arch=$(dpkg-deb -f "$deb" Architecture)
[ "$arch" = "$expected_arch" ] || fail "Architecture: $arch, the binary is for $expected_arch"
[ "$(basename "$deb")" = "qpkload_$(dpkg-deb -f "$deb" Version)_$arch.deb" ] ||
  fail "the file name $(basename "$deb") does not say the package's version and architecture"
[[ $(dpkg-deb -f "$deb" Version) == "$version"-* ]] || fail "Version is not the project's $version"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libgcc-s1 libssl3 libmosquitto1; do
  grep -qE "(^|, )${library//+/\\+} \(>= [0-9.]+\)" <<<"$depends" ||
    fail "Depends does not name $library with a version: $depends"
done
! grep -q -- '-cross\|:' <<<"$depends" || fail "Depends names a cross or qualified package: $depends"

# ---------------------------------------------------------------- program
! readelf -S "$bin" | grep -q '\.symtab' || fail "qpkload in the package keeps its symbols"
[ "$("${runner[@]}" "$bin" --version)" = "qpkload $version" ] || fail "the packaged qpkload does not run"

# The manual page and the completion know every option the program names,
# every exit status it lists, and every event and field of the JSON table
# in docs/station.md.
help=$("${runner[@]}" "$bin" --help)
manual=$(zcat "$unpacked/usr/share/man/man1/qpkload.1.gz" | sed 's/\\-/-/g')
mapfile -t options < <(grep -oE -- '--[a-z][a-z-]+' <<<"$help" | sort -u)
mapfile -t statuses < <(sed -n '/^Exit status:/,$p' <<<"$help" | grep -oE '(^|[ ;:])[0-9]+ [a-z]' |
  grep -oE '[0-9]+' | sort -un)
mapfile -t json_names < <(awk '/^\| event \| when/,/^$/' "$root/docs/station.md" | grep -oE '`[a-z][a-z0-9_]*`' |
  tr -d '`' | sort -u)
((${#options[@]} >= 8 && ${#statuses[@]} >= 8 && ${#json_names[@]} >= 15)) ||
  fail "too few options (${#options[@]}), statuses (${#statuses[@]}) or JSON names (${#json_names[@]}) read"
options_section=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' <<<"$manual")
for option in "${options[@]}"; do
  grep -qw -- "$option" <<<"$options_section" || fail "the manual page's OPTIONS have no $option"
done
exit_section=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' <<<"$manual")
for status in "${statuses[@]}"; do
  grep -qx "\.B $status" <<<"$exit_section" || fail "the manual page's EXIT STATUS has no $status"
done
json_section=$(sed -n '/^\.SH JSON EVENTS/,/^\.SH /p' <<<"$manual")
for name in "${json_names[@]}"; do
  grep -qw -- "$name" <<<"$json_section" || fail "the manual page's JSON EVENTS do not name $name"
done

# The completion as bash runs it for a TAB after "qpkload --".
offered=$(bash -c '
  source /usr/share/bash-completion/bash_completion
  source "$1"
  COMP_WORDS=(qpkload --) COMP_CWORD=1 COMP_LINE="qpkload --" COMP_POINT=10
  _qpkload qpkload -- qpkload
  printf "%s\n" "${COMPREPLY[@]}"' bash "$unpacked/usr/share/bash-completion/completions/qpkload")
for option in "${options[@]}"; do
  grep -qx -- "$option" <<<"$offered" || fail "the completion does not offer $option"
done
# What it offers after words given already: no device named already (qpkload
# would end with 2), no option given already but --device, and not --json
# with --quiet. Devices are three files here, in place of its patterns.
devices=$unpacked/usr/share/doc/qpkload/devices-of-the-test
mkdir "$devices"
touch "$devices/ttyA" "$devices/ttyB" "$devices/ttyC"
offered_after() { # WORD... CURRENT: what a TAB on CURRENT after the words offers
  bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    _qpkload_device_patterns=("$2/tty*")
    shift 2
    COMP_WORDS=(qpkload "$@") COMP_CWORD=$# COMP_LINE="qpkload $*" COMP_POINT=${#COMP_LINE}
    _qpkload qpkload "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd" "' bash "$unpacked/usr/share/bash-completion/completions/qpkload" \
    "$devices" "$@"
}
while IFS='|' read -r words current expected; do
  read -r -a words <<<"${words//@/$devices}"
  got=$(offered_after "${words[@]}" "${current//@/$devices}")
  [ "$got" = "${expected//@/$devices}" ] ||
    fail "completion of '$current' after '${words[*]}': '$got', expected '$expected'"
done <<'CASES'
--device|@/ttyA,|@/ttyA,@/ttyB @/ttyA,@/ttyC
--device|@/ttyA,@/ttyC,|@/ttyA,@/ttyC,@/ttyB
-d @/ttyB --device||@/ttyA @/ttyC
--json --speed=57600 -r|-|--device --help --http --http-token-file --list --log --mqtt --mqtt-ca --mqtt-client-id --mqtt-credentials --version
-q --log x --device @/ttyA|-|--device --help --http --http-token-file --list --mqtt --mqtt-ca --mqtt-client-id --mqtt-credentials --repeat --speed --version
CASES
rm -r "$devices"

# ---------------------------------------------------------------- lintian
# Every tag above the informational ones is printed; an error fails.
lintian_status=0
lintian --no-cfg --display-level '>=warning' --fail-on error "$deb" >"$unpacked.lintian" 2>&1 ||
  lintian_status=$?
tags=$(grep -v '^running with root privileges' "$unpacked.lintian" || true)
rm -f "$unpacked.lintian"
[ -z "$tags" ] || printf '%s\n' "$tags"
((lintian_status == 0)) || fail "lintian reports errors"

echo "$(basename "$deb"): $(stat -c %s "$deb") bytes, depends on $depends;" \
  "lintian: $(grep -c '^[EW]:' <<<"$tags" || true) errors and warnings"
((failures == 0))

#!/usr/bin/env bash
# field-run.sh: the field bed's rows (ctest label field in build/native):
# qpkload in emulated machines, amd64 and arm64, on Debian's own kernels,
# through their real serial drivers (tests/field). Makes each guest first
# (once; cached under build/field), then runs the rows. Writes what it ran,
# what it cost and what it did not run, with the reason, to
# build/field/field-summary.txt. Where this machine cannot boot a guest of
# an architecture, its rows are not run and the summary says why; a row that
# fails fails the command.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
summary=$root/build/field/field-summary.txt
mkdir -p "$root/build/field"
rm -f "$summary"

# Each architecture's guest, made at once (the kernel packages fetched side
# by side); an architecture whose guest cannot be made here is not run.
declare -A qemu=([amd64]=qemu-system-x86_64 [arm64]=qemu-system-aarch64)
declare -A package=([amd64]=qemu-system-x86 [arm64]=qemu-system-arm)
started=$SECONDS
runnable=() lines=()
for arch in amd64 arm64; do
  if ! "${qemu[$arch]}" --version >/dev/null 2>&1; then
    lines+=("not run: the field bed ($arch): no ${qemu[$arch]} that starts here (Debian's ${package[$arch]})")
    continue
  fi
  "$root/tests/field/make-guest.sh" "$arch" >/dev/null 2>"$root/build/field/make-guest-$arch.err" &
  runnable+=("$arch:$!")
done
ran=()
for entry in "${runnable[@]}"; do
  arch=${entry%%:*} status=0
  wait "${entry#*:}" || status=$?
  if ((status == 3)); then
    lines+=("not run: the field bed ($arch): $(cat "$root/build/field/make-guest-$arch.err")")
  elif ((status)); then
    cat "$root/build/field/make-guest-$arch.err" >&2
    exit 1
  else
    ran+=("$arch")
  fi
done
guest_seconds=$((SECONDS - started))
# The station box's system, from the Debian archive (made once, then cached
# in build/field/box) on the amd64 guest's kernel; where it cannot be made,
# its rows say why (skipped, 77).
box_note="not run: the station box: the amd64 guest could not be made"
if [[ " ${ran[*]} " == *' amd64 '* ]]; then
  started=$SECONDS
  status=0
  "$root/tests/field/box/make-box.sh" >/dev/null 2>"$root/build/field/make-box.err" || status=$?
  case $status in
    0)
      box_note="the station box ready after $((SECONDS - started)) s (made once, then cached in build/field/box)"
      ran+=(box)
      ;;
    3) box_note="not run: the station box: $(cat "$root/build/field/make-box.err")" ;;
    *)
      cat "$root/build/field/make-box.err" >&2
      exit 1
      ;;
  esac
fi
if ((${#ran[@]})); then
  started=$SECONDS
  pattern=$(IFS='|'; echo "^field\\.(${ran[*]})\\.")
  ctest --test-dir "$root/build/native" -L field -R "$pattern" --output-on-failure -j2
  rows=$(ctest --test-dir "$root/build/native" -N -L field -R "$pattern" | sed -n 's/^Total Tests: //p')
  done_line="the field bed (${ran[*]}): the guests ready after $guest_seconds s (made once, then"
  done_line+=" cached in build/field), its $rows rows took $((SECONDS - started)) s"
  lines=("$done_line" "${lines[@]}")
fi
lines+=("$box_note")
printf '%s\n' "${lines[@]}" | tee "$summary"

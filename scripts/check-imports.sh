#!/usr/bin/env bash
# check-imports.sh EXE...: prints the DLLs each Windows program imports and
# fails if one is not among the system DLLs that every Windows has (a MinGW
# or C++ runtime DLL, for example, would have to be shipped beside it; bcrypt.dll
# is there from Vista on), or if its header does not name Windows Vista (6.0)
# as the oldest it runs on.
set -euo pipefail
system_dlls='^(kernel32|user32|gdi32|comctl32|comdlg32|shell32|advapi32|bcrypt|msvcrt)\.dll$'
status=0
for exe in "$@"; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
  echo "check-imports: $exe imports $(echo "$dlls" | tr '\n' ' ')"
  while read -r dll; do
    if ! echo "$dll" | tr '[:upper:]' '[:lower:]' | grep -Eq "$system_dlls"; then
      echo "check-imports: $exe needs $dll, which Windows does not have" >&2
      status=1
    fi
  done <<<"$dlls"
  versions=$(x86_64-w64-mingw32-objdump -p "$exe" |
    awk '$1 ~ /^M(aj|in)or(OSystem|Subsystem)Version$/ { printf "%s=%s ", $1, $2 }')
  echo "check-imports: $exe header: $versions"
  for wanted in MajorOSystemVersion=6 MinorOSystemVersion=0 MajorSubsystemVersion=6 MinorSubsystemVersion=0; do
    if [[ " $versions" != *" $wanted "* ]]; then
      echo "check-imports: $exe header lacks $wanted (Windows Vista, the oldest it runs on)" >&2
      status=1
    fi
  done
done
exit "$status"

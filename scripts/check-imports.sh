#!/usr/bin/env bash
# check-imports.sh EXE...: prints the DLLs each Windows program imports and
# fails if one is not among the system DLLs that every Windows has (a MinGW
# or C++ runtime DLL, for example, would have to be shipped beside it).
set -euo pipefail
system_dlls='^(kernel32|user32|gdi32|comctl32|comdlg32|shell32|advapi32|msvcrt)\.dll$'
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
done
exit "$status"

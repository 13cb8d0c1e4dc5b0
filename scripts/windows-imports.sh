#!/usr/bin/env bash
# Fails when a Windows executable imports a DLL that Windows does not ship
# (a zlib, libstdc++, libgcc or winpthread DLL left dynamic, for example).
#   scripts/windows-imports.sh PROGRAM.exe
set -euo pipefail
program=$1
mapfile -t dlls < <(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^\s*DLL Name: //p')
((${#dlls[@]})) || { echo "$program: no imports found" >&2; exit 1; }
allowed='^(kernel32|kernelbase|ntdll|advapi32|bcrypt|winhttp|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+|user32|shell32|ws2_32|crypt32|secur32)\.dll$'
bad=()
for dll in "${dlls[@]}"; do
  [[ ${dll,,} =~ $allowed ]] || bad+=("$dll")
done
if ((${#bad[@]})); then
  echo "$program imports DLLs that Windows does not have: ${bad[*]}" >&2
  exit 1
fi
echo "$(basename "$program") imports only Windows' own DLLs: ${dlls[*]}"

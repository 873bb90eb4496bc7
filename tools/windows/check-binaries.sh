#!/usr/bin/env bash
# Checks the 32-bit Windows binaries of a build folder, as the users' systems
# will see them:
#   - each plug-in exports exactly its factory, the simulator PTRobot.dll
#     exactly the vendor's names, Velnor.dll those and its two per-robot
#     calls (45 names) and PTBD.dll exactly MoveBD, all undecorated
#     (stdcall names without "@n");
#   - no binary imports a DLL other than the system's and the project's own;
#   - no binary imports a function that Windows XP lacks (xp-missing-imports.txt,
#     and the secure "_s" functions of the C run time).
#
#   tools/windows/check-binaries.sh <build folder>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=${1:?usage: check-binaries.sh <build folder>}/bin
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
failures=0

fail() { echo "check-binaries: $*" >&2; failures=$((failures + 1)); }

# Export names of a DLL, one a line, sorted.
exports_of() {
  "$objdump" -p "$1" | awk '
    /^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
    table && /^[[:space:]]*\[ *[0-9]+\]/ { print $NF; next }
    table && NF == 0 { table = 0 }' | sort
}

# "DLL!function" of every import, one a line.
imports_of() {
  "$objdump" -p "$1" | awk '
    /^[^[:space:]]/ { dll = "" }
    /^[[:space:]]*DLL Name: / { dll = tolower($3); next }
    dll != "" && /^[[:space:]]*[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[^[:space:]]+/ { print dll "!" $3 }
  ' | sort -u
}

# The vendor names, from the one list the simulator and the controller share.
vendor_names() {
  local header
  header=$(grep -rl --include='*.h' 'define PTROBOT_FUNCTIONS' "$root" --exclude-dir='build*' | head -n1)
  [ -n "$header" ] || { echo "check-binaries: the vendor function list is missing" >&2; exit 1; }
  grep -o 'X(PTRobot_[A-Za-z0-9_]*' "$header" | cut -c3- | sort -u
}

expect_exports() {  # expect_exports <file> <names, one a line>
  local file=$bin/$1
  [ -f "$file" ] || { fail "$1 is missing"; return; }
  local actual
  actual=$(exports_of "$file")
  if [ "$actual" != "$2" ]; then
    fail "$1 exports differ from the expected list:"
    diff <(echo "$2") <(echo "$actual") | sed 's/^/    /' >&2 || true
  fi
}

check_exports() {
  expect_exports Partivo.dll CreatePartivo
  expect_exports Dravent.dll CreateDraventObj
  expect_exports Wendrik.dll Wendrik_CreateHotplug
  expect_exports PTBD.dll MoveBD
  expect_exports PTRobot.dll "$(vendor_names)"
  # The proxy: the vendor's names and its own two per-robot calls.
  expect_exports Velnor.dll "$( (vendor_names; printf '%s\n' PTRobot_InitializeEx PTRobot_DestroyEx) |
    sort)"
}

check_imports() {
  local own system missing file line dll function
  own=$(cd "$bin" && { ls -1 ./*.dll 2>/dev/null || true; } | sed 's|^\./||' | tr 'A-Z' 'a-z')
  system='^(kernel32|user32|advapi32|msvcrt|ws2_32|iphlpapi|shell32|ole32|oleaut32|ntdll|version|psapi|shlwapi|rpcrt4|gdi32|setupapi|winmm)\.dll$'
  missing=$(grep -v '^\s*\(#\|$\)' "$here/xp-missing-imports.txt")
  for file in "$bin"/*.dll "$bin"/*.exe; do
    [ -f "$file" ] || continue
    if ! "$objdump" -p "$file" >/dev/null 2>&1; then
      fail "$(basename "$file") is not a 32-bit Windows binary"
      continue
    fi
    while IFS= read -r line; do
      dll=${line%%!*}
      function=${line#*!}
      if ! [[ $dll =~ $system ]] && ! grep -qxF "$dll" <<<"$own"; then
        fail "$(basename "$file") imports $dll, which is neither a system nor a project DLL"
      fi
      if grep -qxF "$function" <<<"$missing"; then
        fail "$(basename "$file") imports $function from $dll, which Windows XP lacks"
      fi
      # The secure "_s" functions of the C run time came after XP's msvcrt.dll.
      if [ "$dll" = msvcrt.dll ] && [[ $function == *_s ]]; then
        fail "$(basename "$file") imports $function from msvcrt.dll, which Windows XP's lacks"
      fi
    done < <(imports_of "$file")
  done
}

check_exports
check_imports
if [ "$failures" -ne 0 ]; then
  echo "check-binaries: $failures problem(s) in $bin" >&2
  exit 1
fi
echo "check-binaries: exports and imports of $bin are as expected"

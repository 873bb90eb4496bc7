#!/usr/bin/env bash
# Runs a Windows program under wine64 in a private Wine prefix: the emulator
# through which CMake and CTest start the 64-bit test programs.
#
#   tools/windows/wine-run.sh <prefix folder> <program> [arguments...]
#   tools/windows/wine-run.sh <prefix folder> --prepare     creates it, starts Wine
#                                                           (after `wineserver -p`)
#
# The prefix is created at the first use (about 10 s), under a lock so that
# parallel tests wait for one creation. Wine's own diagnostics stay off.
set -euo pipefail
prefix=${1:?usage: wine-run.sh <prefix folder> <program> [arguments...]}
shift
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
[ -x "$wine" ] || { echo "wine-run.sh: wine64 is not installed" >&2; exit 127; }

if [ ! -f "$prefix/.ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.ready" ]; then
      # Wine's services start here and live on: they must not hold the lock.
      "$wine" wineboot --init >/dev/null 2>&1 9>&- ||
        { echo "wine-run.sh: could not create the Wine prefix $prefix" >&2; exit 1; }
      touch "$prefix/.ready"
    fi
  ) 9>"$prefix.lock"
fi
if [ "${1:-}" = "--prepare" ]; then
  # Starts Wine's own background services now, with no terminal or pipe of
  # ours: started by a test instead, they would inherit its output pipe and
  # CTest would wait for it until the time limit.
  "$wine" wineboot </dev/null >/dev/null 2>&1 || true
  exit 0
fi
exec "$wine" "$@"

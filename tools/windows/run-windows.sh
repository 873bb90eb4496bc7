#!/usr/bin/env bash
# "./run windows": the Windows builds of the project.
#   1. installs the mingw-w64 compilers and Wine when missing;
#   2. builds Poco and GoogleTest for both triplets once per machine
#      (tools/windows/build-deps.sh, cached outside the work tree);
#   3. builds the product for 32-bit Windows (build-win32) and checks its
#      exports and imports (tools/windows/check-binaries.sh);
#   4. builds the project with its tests for 64-bit Windows (build-win64) and
#      runs the tests under wine64 through CTest, with one persistent Wine
#      server and a Wine prefix of the build's own.
# "./run windows demo" instead builds only the 64-bit programs of the main job
# and runs it under Wine from build-win64/bin (tools/windows/demo-windows.sh).
# "./run windows tests64 [ctest arguments]" only builds build-win64 and runs
# the tests CTest selects with the given arguments (for development).
# "./run windows bench [arguments]" builds the robot path's benchmark in
# build-win64 and runs it under Wine (bench/windows/RobotPathBench.cpp).
# Environment: QLX_WIN_JOBS (build jobs, default: all cores), QLX_WIN_CACHE
# (where the dependencies are kept).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tools=$root/tools/windows
jobs=${QLX_WIN_JOBS:-$(nproc)}
started=$(date +%s)
mode=${1:-tests}
case "$mode" in
  tests | demo | tests64 | bench) shift || true ;;
  *) echo "usage: run-windows.sh [demo | tests64 [ctest arguments] | bench [arguments]]" >&2; exit 2 ;;
esac

packages=(cmake ninja-build g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64
          dpkg-dev googletest libusb-1.0-0-dev)

step() { echo "== windows: $* ($(($(date +%s) - started)) s)"; }

install_missing() {
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  step "installing ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  if ! { $sudo apt-get update -qq &&
         DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
           "${missing[@]}" >/dev/null; }; then
    echo "windows: could not install ${missing[*]}" >&2
    exit 1
  fi
}

# Stops with a message when a tool the builds need is still missing.
require_tools() {
  local tool
  for tool in i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix i686-w64-mingw32-objdump \
              cmake ninja; do
    command -v "$tool" >/dev/null || { echo "windows: $tool is missing" >&2; exit 1; }
  done
  [ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null ||
    { echo "windows: wine64 is missing" >&2; exit 1; }
  [ -f /usr/src/googletest/CMakeLists.txt ] ||
    { echo "windows: the GoogleTest sources (package googletest) are missing" >&2; exit 1; }
}

configure() {  # configure <build folder> <toolchain> <deps folder> [cmake args...]
  local dir=$1 toolchain=$2 deps=$3
  shift 3
  local launcher=()
  command -v ccache >/dev/null &&
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQLX_WIN_DEPS="$deps" \
    "${launcher[@]}" "$@" >/dev/null
}

wineserver_started=""
stop_wineserver() {
  [ -n "$wineserver_started" ] && WINEPREFIX=$wineserver_started /usr/lib/wine/wineserver -k 2>/dev/null
  true
}

# One persistent server for the test discovery and the tests: each program
# start then costs a tenth of a second instead of two.
start_wineserver() {  # start_wineserver <prefix>
  mkdir -p "$1"
  WINEPREFIX=$1 /usr/lib/wine/wineserver -k 2>/dev/null || true  # one left by an earlier run
  WINEPREFIX=$1 /usr/lib/wine/wineserver -w 2>/dev/null || true  # ... gone before the next starts
  WINEPREFIX=$1 /usr/lib/wine/wineserver -p
  "$tools/wine-run.sh" "$1" --prepare
  # Wine's own service processes start with the first program and live on:
  # started here, they hold no output pipe of a test discovery open.
  "$tools/wine-run.sh" "$1" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
  wineserver_started=$1
  trap stop_wineserver EXIT
}

# Wine's server holds descriptors for every program of the prefix: with the
# usual soft limit of 1,024 it runs out under the tests.
raise_open_file_limit() {
  ulimit -Sn "$(ulimit -Hn)" 2>/dev/null || ulimit -Sn 1048576 2>/dev/null || true
  local limit
  limit=$(ulimit -Sn)
  [ "$limit" = unlimited ] || [ "$limit" -ge 8192 ] ||
    echo "windows: only $limit open files per process: Wine's server may run out" >&2
}

# The pid of the Wine server of prefix $1, if one runs: the server works in
# a folder named after the prefix's device and inode.
wineserver_pid() {
  local dir p
  dir=server-$(stat -c %D "$1")-$(printf %x "$(stat -c %i "$1")")
  for p in /proc/[0-9]*; do
    [[ $(readlink "$p/cwd" 2>/dev/null) == */"$dir" ]] && { echo "${p#/proc/}"; return; }
  done
  true
}

install_missing
require_tools
raise_open_file_limit

step "Poco, SQLite and GoogleTest for Windows (built once per machine: 10 to 20 min the first time)"
if [ "$mode" = demo ]; then
  deps64=$("$tools/build-deps.sh" x86_64-w64-mingw32)
  step "building the main job's programs for 64-bit Windows (build-win64)"
  configure "$root/build-win64" "$root/cmake/mingw-x86_64.cmake" "$deps64" \
    "-DCMAKE_CROSSCOMPILING_EMULATOR=$tools/wine-run.sh;$root/build-win64/wineprefix"
  cmake --build "$root/build-win64" -j "$jobs" --target qlxhost Partivo Dravent wendrik Velnor \
    qlx_agent qlx_sim_robot qlx_sim_ptbd fakeusb
  step "the main job under wine64"
  exec "$tools/demo-windows.sh" "$root/build-win64"
fi

if [ "$mode" = bench ]; then
  deps64=$("$tools/build-deps.sh" x86_64-w64-mingw32)
  prefix=$root/build-win64/wineprefix
  step "building the robot path's benchmark for 64-bit Windows (build-win64)"
  configure "$root/build-win64" "$root/cmake/mingw-x86_64.cmake" "$deps64" \
    "-DCMAKE_CROSSCOMPILING_EMULATOR=$tools/wine-run.sh;$prefix"
  cmake --build "$root/build-win64" -j "$jobs" --target robot_path_bench
  start_wineserver "$prefix"
  step "the robot path's benchmark under wine64"
  "$tools/wine-run.sh" "$prefix" "$root/build-win64/bench/robot_path_bench.exe" "$@"
  exit 0
fi

build_and_test_win64() {  # build_and_test_win64 <deps folder> [ctest arguments]
  local deps=$1 prefix=$root/build-win64/wineprefix
  shift
  step "building the project and its tests for 64-bit Windows (build-win64)"
  configure "$root/build-win64" "$root/cmake/mingw-x86_64.cmake" "$deps" \
    "-DCMAKE_CROSSCOMPILING_EMULATOR=$tools/wine-run.sh;$prefix"
  start_wineserver "$prefix"
  local server status=0
  server=$(wineserver_pid "$prefix")
  cmake --build "$root/build-win64" -j "$jobs"
  step "running the tests under wine64"
  ctest --test-dir "$root/build-win64" --output-on-failure -j "$jobs" --timeout 600 "$@" ||
    status=$?
  # A server that ended takes its settings and named objects with it; a new
  # one started by the next program explains failures that follow.
  [ "$(wineserver_pid "$prefix")" = "$server" ] ||
    echo "windows: Wine's server (pid ${server:-none}) ended during the build or the tests" >&2
  [ "$status" -eq 0 ] || exit "$status"
  step "done"
}

if [ "$mode" = tests64 ]; then
  build_and_test_win64 "$("$tools/build-deps.sh" x86_64-w64-mingw32)" "$@"
  exit 0
fi
deps32=$("$tools/build-deps.sh" i686-w64-mingw32)
deps64=$("$tools/build-deps.sh" x86_64-w64-mingw32)

step "building the product for 32-bit Windows (build-win32)"
configure "$root/build-win32" "$root/cmake/mingw-i686.cmake" "$deps32" -DQLX_TESTS=OFF
cmake --build "$root/build-win32" -j "$jobs"

step "checking the 32-bit binaries"
"$tools/check-binaries.sh" "$root/build-win32"

build_and_test_win64 "$deps64"

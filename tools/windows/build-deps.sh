#!/usr/bin/env bash
# Builds Poco (Foundation, Util, JSON; static), GoogleTest/GMock and SQLite
# for one mingw-w64 triplet from Debian's own sources, and installs them into a folder
# outside the work tree that is kept between runs:
#
#   tools/windows/build-deps.sh <triplet>      prints the install folder
#
# The folder is named after Poco's source version, the compiler's version and a
# digest of the toolchain files and the build flags, so that a change of any of
# them builds afresh and an unchanged machine builds once. Poco's source comes
# through `apt-get source` with a private apt configuration (its own source
# list with deb-src entries and its own lists folder): the machine's own apt
# sources are left as they are.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
triplet=${1:?usage: build-deps.sh i686-w64-mingw32|x86_64-w64-mingw32}
cache=${QLX_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qlx-win}
jobs=${QLX_WIN_DEPS_JOBS:-2}

case "$triplet" in
  i686-w64-mingw32) toolchain=$root/cmake/mingw-i686.cmake ;;
  x86_64-w64-mingw32) toolchain=$root/cmake/mingw-x86_64.cmake ;;
  *) echo "build-deps.sh: unknown triplet $triplet" >&2; exit 2 ;;
esac

log() { echo "[windows deps $triplet] $*" >&2; }

# ---------------------------------------------------------------- apt setup --
aptdir=$cache/apt
apt_opts=(-o "Dir::Etc::SourceList=$aptdir/sources.list" -o "Dir::Etc::SourceParts=$aptdir/sources.list.d"
          -o "Dir::State::Lists=$aptdir/lists" -o "Dir::Cache=$aptdir/cache"
          -o "APT::Sandbox::User=root")

# The machine's enabled binary sources, turned into source-package entries.
write_source_list() {
  mkdir -p "$aptdir/lists/partial" "$aptdir/cache/archives/partial" "$aptdir/sources.list.d"
  : >"$aptdir/sources.list"
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list >>"$aptdir/sources.list"
  fi
  rm -f "$aptdir/sources.list.d/"*
  local f
  for f in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    case "$f" in
      *.sources) sed 's/^Types: deb$/Types: deb-src/' "$f" >"$aptdir/sources.list.d/$(basename "$f")" ;;
      *.list) sed -n 's/^deb \(.*\)$/deb-src \1/p' "$f" >"$aptdir/sources.list.d/$(basename "$f")" ;;
    esac
  done
}

# Unpacks Debian's Poco source (with Debian's patches) under $cache/src once.
fetch_poco_source() {
  local version=$1 dir=$cache/src/poco-$version
  if [ ! -f "$dir/.unpacked" ]; then
    log "fetching Poco $version source"
    rm -rf "$dir" && mkdir -p "$dir"
    (cd "$dir" && apt-get "${apt_opts[@]}" source -qq "poco=$version" >/dev/null) ||
      { echo "build-deps.sh: could not fetch the source package poco=$version" >&2; exit 1; }
    local tree
    tree=$(find "$dir" -mindepth 1 -maxdepth 1 -type d -name 'poco-*' | head -n1)
    [ -n "$tree" ] || { echo "build-deps.sh: apt-get source poco gave no tree" >&2; exit 1; }
    mv "$tree" "$dir/tree"
    # Windows headers are named in lower case on a case-sensitive file system.
    sed -i -e 's/<Winsock2\.h>/<winsock2.h>/; s/<Iphlpapi\.h>/<iphlpapi.h>/' \
      "$dir/tree/Foundation/include/Poco/UnWindows.h"
    touch "$dir/.unpacked"
  fi
  echo "$dir/tree"
}

poco_version() {
  { apt-cache "${apt_opts[@]}" showsrc poco 2>/dev/null || true; } | sed -n 's/^Version: //p' | sort -V | tail -n1

}

# ------------------------------------------------------------------- builds --
# Only what the project uses: Foundation, Util and JSON, static, XML off.
poco_flags=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DENABLE_TESTS=OFF
  -DENABLE_FOUNDATION=ON -DENABLE_UTIL=ON -DENABLE_JSON=ON -DENABLE_XML=OFF -DENABLE_NET=OFF
  -DENABLE_NETSSL=OFF -DENABLE_NETSSL_WIN=OFF -DENABLE_CRYPTO=OFF -DENABLE_JWT=OFF -DENABLE_DATA=OFF
  -DENABLE_DATA_SQLITE=OFF -DENABLE_DATA_MYSQL=OFF -DENABLE_DATA_POSTGRESQL=OFF -DENABLE_DATA_ODBC=OFF
  -DENABLE_MONGODB=OFF -DENABLE_REDIS=OFF -DENABLE_PDF=OFF -DENABLE_ZIP=OFF -DENABLE_SEVENZIP=OFF
  -DENABLE_APACHECONNECTOR=OFF -DENABLE_CPPPARSER=OFF -DENABLE_ENCODINGS=OFF
  -DENABLE_ENCODINGS_COMPILER=OFF -DENABLE_PAGECOMPILER=OFF -DENABLE_PAGECOMPILER_FILE2PAGE=OFF
  -DENABLE_POCODOC=OFF -DENABLE_ACTIVERECORD=OFF -DENABLE_ACTIVERECORD_COMPILER=OFF)
gtest_flags=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF)
sqlite_flags=(-O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION)
case "$triplet" in
  i686-*) sqlite_flags+=(-D_WIN32_WINNT=0x0501 -DWINVER=0x0501) ;;
esac

# A build cut short resumes where it stopped: its work folder stays, and
# CMake rebuilds what a change of flags touches.
build_poco() {  # build_poco <source tree> <prefix>
  local work=$cache/work/poco-$triplet
  log "building Poco (about 5 min)"
  cmake -S "$1" -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$2" \
    "${poco_flags[@]}" >"$work.log" 2>&1 || { tail -n 30 "$work.log" >&2; exit 1; }
  nice -n 15 cmake --build "$work" -j "$jobs" >>"$work.log" 2>&1 || { tail -n 30 "$work.log" >&2; exit 1; }
  cmake --install "$work" >>"$work.log" 2>&1
  # Util's package file asks for PocoXML even when Util was built without it.
  sed -i '/find_dependency(PocoXML)/d' "$2/cmake/PocoUtilConfig.cmake"
  rm -rf "$work"
}

build_gtest() {  # build_gtest <prefix>
  local work=$cache/work/gtest-$triplet
  log "building GoogleTest and GMock"
  cmake -S /usr/src/googletest -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_INSTALL_PREFIX="$1" "${gtest_flags[@]}" >"$work.log" 2>&1 || { tail -n 30 "$work.log" >&2; exit 1; }
  nice -n 15 cmake --build "$work" -j "$jobs" >>"$work.log" 2>&1 || { tail -n 30 "$work.log" >&2; exit 1; }
  cmake --install "$work" >>"$work.log" 2>&1
  rm -rf "$work"
}

# SQLite (the publishing journal of qlxhost) from the amalgamation that
# Poco's source package carries: one file, a static library.
build_sqlite() {  # build_sqlite <poco source tree> <prefix>
  local work=$cache/work/sqlite-$triplet
  rm -rf "$work" && mkdir -p "$work" "$2/include" "$2/lib"
  log "building SQLite"
  nice -n 15 "$triplet-gcc-posix" "${sqlite_flags[@]}" -c "$1/Data/SQLite/src/sqlite3.c" \
    -o "$work/sqlite3.o"
  "$triplet-ar" rcs "$2/lib/libsqlite3.a" "$work/sqlite3.o"
  cp "$1/Data/SQLite/src/sqlite3.h" "$2/include/"
  rm -rf "$work"
}

main() {
  command -v "$triplet-g++-posix" >/dev/null || { echo "build-deps.sh: $triplet-g++-posix is missing" >&2; exit 1; }
  [ -f /usr/src/googletest/CMakeLists.txt ] || { echo "build-deps.sh: GoogleTest sources (package googletest) are missing" >&2; exit 1; }
  write_source_list
  local version
  version=$(poco_version)
  if [ -z "$version" ]; then
    log "reading the source lists"
    apt-get "${apt_opts[@]}" update -qq >/dev/null ||
      { echo "build-deps.sh: could not read the source package lists" >&2; exit 1; }
    version=$(poco_version)
  fi
  [ -n "$version" ] || { echo "build-deps.sh: no source package of poco is known to apt" >&2; exit 1; }

  local compiler digest prefix
  compiler=$("$triplet-g++-posix" -dumpfullversion)
  digest=$( (cat "$root/cmake/mingw-common.cmake" "$toolchain"; echo "${poco_flags[*]} ${gtest_flags[*]}") |
    sha256sum | cut -c1-12)
  prefix=$cache/deps/$triplet-poco$version-gcc$compiler-$digest
  mkdir -p "$cache/work"
  if [ ! -f "$prefix/.complete" ]; then
    build_poco "$(fetch_poco_source "$version")" "$prefix"
    build_gtest "$prefix"
    touch "$prefix/.complete"
  fi
  if [ ! -f "$prefix/.sqlite-complete" ]; then
    build_sqlite "$(fetch_poco_source "$version")" "$prefix"
    touch "$prefix/.sqlite-complete"
  fi
  echo "$prefix"
}

main

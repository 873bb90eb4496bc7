#!/usr/bin/env bash
# The main job under Wine, run by "./run windows demo" after the 64-bit build
# ($1, e.g. build-win64): qlxhost.exe from the build's program folder plans a
# generated sample tree, lists the simulated robots, publishes on the Windows
# XP path (Velnor.dll, one Kestrane.exe agent per robot) and watches the fake
# libusb-1.0.dll for a few seconds. Like tools/demo.sh, on Windows binaries.
#
# Wine runs in a prefix of the demo's own (BUILD_DIR/demo-wineprefix), with
# Wine's version for qlxhost.exe set to Windows XP for the publishing step
# only: the tests' prefix keeps its settings.
set -euo pipefail
build=$(cd "${1:?usage: demo-windows.sh BUILD_DIR}" && pwd)
tools=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/sample-tree.sh
source "$tools/../sample-tree.sh"
bin="$build/bin"
prefix="$build/demo-wineprefix"
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
[ -f "$bin/qlxhost.exe" ] || { echo "demo-windows.sh: $bin/qlxhost.exe is missing" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/qlx-windemo.XXXXXX")

# Ends the demo's Wine server (and so every program of its prefix, agents
# left by a failed step included) and removes the sample tree.
finish() {
  WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

section() { printf '\n== %s\n' "$*"; }

# The Windows name of a Unix path: Wine maps the Unix root to drive Z:.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# Runs a program of the program folder under Wine, without a terminal of ours
# for Wine's own services to inherit. A step that hangs is ended after
# QLX_WINDEMO_STEP_SECONDS (default 300: generous, a step takes seconds).
wine_run() {  # wine_run <program> [arguments...]
  local program=$1
  shift
  timeout --kill-after=10 "${QLX_WINDEMO_STEP_SECONDS:-300}" \
    "$tools/wine-run.sh" "$prefix" "$bin/$program" "$@" </dev/null
}

# Wine's version for qlxhost.exe: "winxp" for the Windows XP path, or none.
set_qlxhost_version() {  # set_qlxhost_version winxp|""
  local key='HKCU\Software\Wine\AppDefaults\qlxhost.exe'
  if [ -n "$1" ]; then
    "$tools/wine-run.sh" "$prefix" reg add "$key" /v Version /d "$1" /f </dev/null >/dev/null
  else
    "$tools/wine-run.sh" "$prefix" reg delete "$key" /f </dev/null >/dev/null 2>&1 || true
  fi
}

# One persistent Wine server, as for the tests; one left by an earlier run
# is ended first.
start_wine() {
  mkdir -p "$prefix"
  WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true
  WINEPREFIX=$prefix "$wineserver" -w 2>/dev/null || true
  WINEPREFIX=$prefix "$wineserver" -p
  "$tools/wine-run.sh" "$prefix" --prepare
  "$tools/wine-run.sh" "$prefix" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
  set_qlxhost_version ""
}


sample="$work/sample"
make_sample_tree "$sample" 40 20 30  # fewer files: each costs more under Wine
touch "$work/started"  # the vendor library's debug files of this run are newer
items=("$(winpath "$sample/docs")" "$(winpath "$sample/photos")" "$(winpath "$sample/video")")
layout=(--disc DVD --split 0 --every-disc "$(winpath "$sample/every-disc")")
journal="$work/robot-journal.txt"

# The robot simulator (PTRobot.dll) with two robots; Wine passes these on to
# qlxhost.exe and from it to the agents.
export QLX_SIM_ROBOTS=2
QLX_SIM_JOURNAL=$(winpath "$journal")
QLX_SIM_STATE=$(winpath "$work/robot-state")
export QLX_SIM_JOURNAL QLX_SIM_STATE

section "Starting Wine (prefix $prefix)"
start_wine

section "Sample tree: $(find "$sample" -type f | wc -l) files," \
  "$(du -sh --apparent-size "$sample" | cut -f1) (sparse) in $(winpath "$sample")"

section "qlxhost.exe plan ... ${layout[*]}   (Partivo.dll)"
wine_run qlxhost.exe plan "${items[@]}" "${layout[@]}"

section "qlxhost.exe robot list   (Dravent.dll over the robot simulator PTRobot.dll)"
wine_run qlxhost.exe robot list
robots=()
for handle in $(wine_run qlxhost.exe robot list --json | sed -n 's/.*"handle": \([0-9]*\).*/\1/p'); do
  robots+=(--robot "$handle")
done
[ ${#robots[@]} -gt 0 ] || { echo "demo-windows.sh: no robot listed" >&2; exit 1; }

section "qlxhost.exe publish ... --xp ${robots[*]}   (Windows XP path: Velnor.dll," \
  "Kestrane.exe per robot; Wine reports Windows XP to qlxhost.exe)"
: >"$journal"
set_qlxhost_version winxp
wine_run qlxhost.exe publish "${items[@]}" "${layout[@]}" --xp "${robots[@]}"
set_qlxhost_version ""
echo "Vendor calls per agent process id (from the simulator's journal):"
awk '$2 !~ /^@/ {print $1}' "$journal" | sort | uniq -c | awk '{printf "  %s: %s calls\n", $2, $1}'
agents=$(awk '$2 !~ /^@/ {print $1}' "$journal" | sort -u | wc -l)
if [ "$agents" -ne $((${#robots[@]} / 2)) ]; then
  echo "demo-windows.sh: $agents agent processes called the robot library, not one per robot" \
    "($((${#robots[@]} / 2)))" >&2
  exit 1
fi
echo "Discs put in an output bin: $(grep -c 'PTRobot_UnLoadPrinter(.*, 2)\r\?$' "$journal")"

section "qlxhost.exe usb watch --seconds 3   (Wendrik.dll over the fake libusb-1.0.dll)"
write_usb_events "$work/usb-events.txt"
QLX_FAKEUSB_SCRIPT=$(winpath "$work/usb-events.txt") wine_run qlxhost.exe usb watch --seconds 3

section "Log files in $bin/Log"
(cd "$bin/Log" && ls -l -- *.log) || true
echo "and $(find "$bin/Log" -maxdepth 1 -name 'PTRobot*.dbg' -newer "$work/started" | wc -l)" \
  "debug and trace files of the vendor library written by this run, one pair per agent process" \
  "(PTRobot*.dbg)"

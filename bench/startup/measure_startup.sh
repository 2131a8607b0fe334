#!/usr/bin/env bash
# Time from launch to the main window being visible, for Quorvane Remote 2 (start-up message
# switched off), for an empty Qt Widgets main window (the floor: bench/startup/empty_window.cpp)
# and for FileZilla, launched in turn under one Xvfb server so that all three meet the same machine
# load: one warm-up launch of each, then the measured ones. Prints the medians and the ratios; the
# goals are ours at most 1.3 times the empty window's and at most half of FileZilla's.
# Usage: bench/startup/measure_startup.sh <path to quorvane-remote> [runs] [path to empty_window]
# runs: measured launches of each program, at least 7 (default 9).
# empty_window: by default bench/startup/empty_window in the build folder of quorvane-remote.
# Needs Xvfb, xdotool and FileZilla 3.63 (scripts/setup.sh --bench installs them).
set -euo pipefail

usage="Usage: $0 <path to quorvane-remote> [runs] [path to empty_window]"
limit_s=20 # longest wait for one window or one exit

if [ $# -lt 1 ] || [ $# -gt 3 ]; then
  echo "$usage" >&2
  exit 2
fi
if [ ! -x "$1" ]; then
  echo "$1 is not an executable program" >&2
  echo "$usage" >&2
  exit 2
fi
program=$(readlink -f "$1")
runs=${2:-9}
empty=${3:-$(dirname "$program")/bench/startup/empty_window}
[ -x "$empty" ] || { echo "$empty is not an executable program (build the target empty_window)" >&2; exit 2; }
empty=$(readlink -f "$empty")
if ! [[ "$runs" =~ ^[0-9]+$ ]] || [ "$runs" -lt 7 ]; then
  echo "runs must be a number of at least 7" >&2
  exit 2
fi
for tool in Xvfb xdotool filezilla; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.sh --bench installs it)" >&2; exit 2; }
done

work=$(mktemp -d)
running=""
xvfb=""
cleanup() {
  [ -z "$running" ] || kill -KILL "$running" 2>/dev/null || true
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "measure_startup: $*" >&2
  if [ -n "$xvfb" ] && ! kill -0 "$xvfb" 2>/dev/null; then
    echo "measure_startup: the X server${DISPLAY:+ $DISPLAY} ended during the run: $(tail -n 5 "$work/xvfb.log")" >&2
  fi
  exit 1
}

# One X server for every launch. It picks a free display itself and names it when it is ready,
# so that other X servers starting on this machine at the same moment cannot take it. Without
# -noreset it would reset whenever its last client leaves, and a launch meeting the reset cannot
# connect.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
deadline=$(($(date +%s%N) + limit_s * 1000000000))
until [ -s "$work/display" ]; do
  kill -0 "$xvfb" 2>/dev/null || fail "Xvfb did not start: $(tail -n 5 "$work/xvfb.log")"
  [ "$(date +%s%N)" -le "$deadline" ] || fail "Xvfb named no display within $limit_s s"
  sleep 0.01
done
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY

# Our program reads settings.ini beside itself; the copy's settings skip the start-up message.
# The modules it loads at first use play no part in starting, so only the program is copied.
mkdir -p "$work/ours"
cp "$program" "$work/ours/quorvane-remote"
printf '[message]\r\nshowmessage=Yes\r\n' >"$work/ours/settings.ini"

# FileZilla greets a new version with a welcome window unless its settings say it has done so.
fz_version=$(dpkg-query -W -f='${Version}' filezilla 2>/dev/null | sed 's/-.*//; s/^[0-9]*://') ||
  fail "cannot tell the installed FileZilla's version (dpkg-query)"
[ -n "$fz_version" ] || fail "cannot tell the installed FileZilla's version (dpkg-query)"
cat >"$work/filezilla.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<FileZilla3 version="$fz_version" platform="*nix">
	<Settings>
		<Setting name="Greeting version">$fz_version</Setting>
	</Settings>
</FileZilla3>
XML

# Both programs get one home and cache for the whole run (warm after the warm-up, as on a used
# desktop) and a fresh configuration folder at every launch (no state from the previous one).
export HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
launch_count=0

# Ends the launched program and waits for it, so that the next launch has the machine to itself.
stop() {
  local pid=$1 deadline
  kill -TERM "$pid" 2>/dev/null || true
  deadline=$(($(date +%s%N) + limit_s * 1000000000))
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$(date +%s%N)" -gt "$deadline" ]; then
      kill -KILL "$pid" 2>/dev/null || true
      break
    fi
    sleep 0.01
  done
  wait "$pid" 2>/dev/null || true
  running=""
}

# launch NAME TITLE COMMAND...: sets elapsed_ms to the time from launch until a visible window of
# the launched process carries the exact title TITLE.
launch() {
  local name=$1 title=$2 start end pid deadline status
  shift 2
  launch_count=$((launch_count + 1))
  export XDG_CONFIG_HOME="$work/config-$launch_count"
  mkdir -p "$XDG_CONFIG_HOME/filezilla"
  cp "$work/filezilla.xml" "$XDG_CONFIG_HOME/filezilla/filezilla.xml"
  start=$(date +%s%N)
  "$@" >"$work/$name.log" 2>&1 &
  pid=$!
  running=$pid
  deadline=$((start + limit_s * 1000000000))
  # Poll often: xdotool's own --sync waits in half-second steps.
  until xdotool search --all --onlyvisible --pid "$pid" --name "^${title}\$" >/dev/null 2>&1; do
    if ! kill -0 "$pid" 2>/dev/null; then
      status=0
      wait "$pid" || status=$?
      running=""
      fail "$name ended (exit status $status) before showing its main window \"$title\"; its output:
$(tail -n 20 "$work/$name.log")"
    fi
    if [ "$(date +%s%N)" -gt "$deadline" ]; then
      stop "$pid"
      fail "$name showed no main window \"$title\" within $limit_s s; its output:
$(tail -n 20 "$work/$name.log")"
    fi
    sleep 0.01
  done
  end=$(date +%s%N)
  stop "$pid"
  elapsed_ms=$(((end - start) / 1000000))
}

ours_name="Quorvane Remote 2"
fz_name="FileZilla $fz_version"
run_ours() { launch "$ours_name" "Quorvane Remote 2" "$work/ours/quorvane-remote"; }
run_fz() { launch "$fz_name" "FileZilla" filezilla; }
empty_name="Empty Qt window"
run_empty() { launch "$empty_name" "Empty Qt Window" "$empty"; }

# Warm-up: fills the disk cache and both homes' caches.
run_ours
run_empty
run_fz
ours_ms=()
empty_ms=()
fz_ms=()
for _ in $(seq "$runs"); do
  run_ours
  ours_ms+=("$elapsed_ms")
  run_empty
  empty_ms+=("$elapsed_ms")
  run_fz
  fz_ms+=("$elapsed_ms")
done

median() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print int((v[NR / 2] + v[NR / 2 + 1]) / 2 + 0.5) }'
}
ours_median=$(median "${ours_ms[@]}")
empty_median=$(median "${empty_ms[@]}")
fz_median=$(median "${fz_ms[@]}")
echo "launch to visible main window, ms, in launch order ($runs runs each, after one warm-up each):"
echo "  $ours_name: ${ours_ms[*]}"
echo "  $empty_name: ${empty_ms[*]}"
echo "  $fz_name: ${fz_ms[*]}"
echo "median $ours_name: $ours_median ms"
echo "median $empty_name: $empty_median ms"
echo "median $fz_name: $fz_median ms"
awk -v a="$ours_median" -v b="$empty_median" 'BEGIN { printf "ratio ours/empty Qt window: %.2f (goal: at most 1.30)\n", a / b }'
awk -v a="$ours_median" -v b="$fz_median" 'BEGIN { printf "ratio ours/FileZilla: %.2f (goal: at most 0.50)\n", a / b }'

#!/bin/sh
# debug-sim.sh DEBUG-SIM BUILD: the simulation built in BUILD stops in
# main under gdb and quits; a build without the simulation is
# refused in one line with a non-zero exit (not gdb's "No such file" and 0).
set -u
script=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$(printf 'bt 1\nquit\n' | timeout 50 "$script" "$build" Velmora -- a b 2>&1)
status=$?
if [ "$status" != 0 ] || ! printf '%s' "$out" | grep -q 'Breakpoint 1, main (' ||
  ! printf '%s' "$out" | grep -q 'Velmora/Velmora.cpp:[0-9]'; then
  echo "FAIL: not stopped in main (exit $status):"
  printf '%s\n' "$out"
  exit 1
fi
out=$("$script" "$work" Velmora </dev/null 2>&1)
status=$?
if [ "$status" = 0 ] || [ "$(printf '%s\n' "$out" | wc -l)" != 1 ] ||
  ! printf '%s' "$out" | grep -q "no simulation at $work/Host/Sim/velmora-sim"; then
  echo "FAIL: a build without the simulation (exit $status):"
  printf '%s\n' "$out"
  exit 1
fi
echo "stopped at main; a build without the simulation refused"

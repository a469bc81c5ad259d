#!/bin/sh
# debug-leave.sh VELMORA-DEBUG ARCH BUILD SAVED-MACHINES: every way out of
# `make debug` on ARCH lets go at once, with nothing left running: `continue`
# runs the application to its end (the machine powers off under gdb), then
# `quit`, or the end of standard input (Ctrl-D); and a kill -9 of
# velmora-debug while gdb waits at main. TMPDIR has a blank, a comma
# (QEMU's option separator), quotes, a backslash, # and $ in it, and so the
# stub's socket path and gdb's files too. Whatever a run leaves running names
# the run's temporary folder on its command line (gdb's command files,
# QEMU's socket).
set -u
debug=$1 arch=$2 build=$3 saved=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work/odd tmp,#'\"\\\$x"
mkdir "$TMPDIR"
out="$work/out"
set -- "$debug" --arch "$arch" --efi "$build/$arch/debug/Velmora.efi" \
  --loader "$build/$arch/VelmoraLoader.efi" --cache "$saved"
fail() {
  echo "FAIL ($arch): $1"
  echo "--- velmora-debug's output (its first 4000 bytes):"
  head -c 4000 "$out" | cat -v
  pkill -KILL -f "$work"
  exit 1
}
has() { grep -q -- "$1" "$out"; }
nothingLeft() {
  # A process killed a moment ago may still be on its way out.
  for wait in 1 2 3 4 5 6 7 8 9 10; do
    pgrep -f "$work" >/dev/null || return 0
    sleep 0.5
  done
  fail "still running after $1: $(pgrep -a -f "$work" | cut -c 1-200)"
}

for input in 'continue\nquit\n' 'continue\n'; do
  # Before, gdb never ended here: the next line after each (gdb) prompt was
  # "The program is not being run.", forever.
  printf "$input" | timeout -s KILL 60 "$@" >"$out" 2>&1
  status=$?
  [ "$status" = 137 ] && fail "$input: still running after 60 s"
  [ "$status" = 0 ] || fail "$input: exit $status"
  has 'ODRIX \[error\]' || fail "$input: the application did not run to its end"
  has 'The program is not being run' && fail "$input: quit failed"
  has 'the machine is off' || fail "$input: no word that the machine ended"
  nothingLeft "$input"
done

# gdb at main, waiting on standard input that stays open, when velmora-debug
# is killed: gdb and QEMU go with it.
mkfifo "$work/input"
"$@" <"$work/input" >"$out" 2>&1 &
pid=$!
exec 3>"$work/input"
for wait in $(seq 120); do
  has 'Temporary breakpoint 1, main' && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.5
done
has 'Temporary breakpoint 1, main' || { exec 3>&-; fail "gdb did not stop at main"; }
pgrep -f "$work" >/dev/null || fail "no gdb or QEMU of the run to see go"
kill -KILL "$pid"
nothingLeft "kill -9 of velmora-debug"
exec 3>&-
wait "$pid" 2>/dev/null
echo "quit, the end of input and kill -9 each left nothing running (TMPDIR: $TMPDIR)"

#!/bin/sh
# debug-session.sh VELMORA-DEBUG ARCH BUILD SAVED-MACHINES: `printf
# 'bt\nnext\nquit\n' | make debug` on ARCH (the warm run's machines in
# SAVED-MACHINES), as its firmware test: gdb stops at main's first line, the
# backtrace runs from main through ShellAppMain and ShellCEntryLib to the
# entry point, one `next` prints the first label and none of the others, and
# it ends with exit 0 and the machine off.
set -u
debug=$1 arch=$2 build=$3 saved=$4
out=$(mktemp)
trap 'rm -f "$out"' EXIT
printf 'bt\nnext\nquit\n' | "$debug" --arch "$arch" --efi "$build/$arch/debug/Velmora.efi" \
  --loader "$build/$arch/VelmoraLoader.efi" --cache "$saved" >"$out" 2>&1
status=$?
fail() {
  echo "FAIL ($arch): $1"
  echo "--- velmora-debug's output (exit $status):"
  cat -v "$out"
  exit 1
}
has() { grep -q -- "$1" "$out"; }
[ "$status" = 0 ] || fail "exit $status"
has 'Temporary breakpoint 1, main (' || fail "gdb did not stop at main"
has 'Velmora.cpp:35$' || fail "not at main's first line (Velmora.cpp:35)"
# The backtrace, frame by frame in this order.
frames=$(grep -E '^(\(gdb\) )?#[0-9]' "$out" | sed 's/^(gdb) //' | awk '{print ($3 == "in" ? $4 : $2)}' |
  tr '\n' ' ')
case "$frames" in
  "main ShellAppMain ShellCEntryLib "*"_ModuleEntryPoint "*) ;;
  *) fail "backtrace: $frames" ;;
esac
has 'ODRIX \[highlight\]' || fail "the first label is not on the console after next"
for other in 'blue color' 'green color' 'normal' 'error'; do
  has "ODRIX \[$other\]" && fail "the label [$other] came too"
done
has 'the machine is off' || fail "no word that the machine ended"
echo "stopped at main, backtrace: $frames; one label after next"

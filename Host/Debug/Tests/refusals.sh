#!/bin/sh
# refusals.sh VELMORA-DEBUG IMAGE: each command line velmora-debug can't
# carry out, and each TMPDIR whose socket path gdb or QEMU can't take, is
# refused in one line with exit 2 before anything boots (a QEMU that is
# none would fail later, and differently). IMAGE is a debug image.
set -u
debug=$1 image=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/a:b" "$work/$(printf 'tab\there')"
long="$work/$(printf '%0100d' 0)"
mkdir "$long"
failed=0
# refused EXPECTED TMPDIR ARGUMENT...
refused() {
  expected=$1 tmp=$2
  shift 2
  out=$(TMPDIR="$tmp" "$debug" --arch X64 --qemu /bin/false "$@" 2>&1 </dev/null)
  status=$?
  lines=$(printf '%s\n' "$out" | grep -c -v -- '--help lists the options')
  if [ "$status" != 2 ] || [ "$lines" != 1 ] || ! printf '%s' "$out" | grep -q -- "$expected"; then
    echo "FAIL: $* (TMPDIR=$tmp): exit $status, wanted 2 and one line with \"$expected\":"
    printf '%s\n' "$out"
    failed=1
  fi
}
seconds='--stop-timeout wants a number of seconds from 0.001 to 86400'
refused "$seconds: nan" "$work" --efi "$image" --stop-timeout nan
refused "$seconds: inf" "$work" --efi "$image" --stop-timeout inf
refused "$seconds: 0" "$work" --efi "$image" --stop-timeout 0
refused "$seconds: soon" "$work" --efi "$image" --stop-timeout soon
refused 'nothing to debug: give --efi' "$work" --stop-timeout 5
refused '--timeout (--stop-timeout is the stop.s) is for velmora-qemu run' "$work" \
  --efi "$image" --timeout 5
refused '--command is for velmora-qemu run' "$work" --efi "$image" --command ver
refused '--secure-boot is for velmora-qemu stick' "$work" --efi "$image" --secure-boot
refused '--image is for velmora-qemu stick' "$work" --efi "$image" --image stick.img
refused '--fast needs the --loader' "$work" --efi "$image" --fast
refused '--plain and --fast are two different ways' "$work" --efi "$image" --plain --fast
refused 'unknown option: --frobnicate' "$work" --efi "$image" --frobnicate 1
refused 'holds a colon' "$work/a:b" --efi "$image"
refused 'holds a control character' "$work/$(printf 'tab\there')" --efi "$image"
refused 'is longer than a socket' "$long" --efi "$image"
refused 'no temporary folder in' "$work/none" --efi "$image"
[ "$failed" = 0 ] && echo "every line refused in one line, exit 2"
exit "$failed"

#!/bin/sh
# camera-artifact-gen's command line and messages, without the update client: its help,
# the usage line on bad usage, and inputs whose bytes are no text shown escaped. A stand-in
# mender-artifact on PATH fails the test if the generator gets as far as calling it.
# Usage: artifact_gen_cli.sh OUT
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
gen=$src/fleet/camera-artifact-gen
out=$1
rm -rf "$out"
mkdir -p "$out/bin"
printf '#!/bin/sh\necho "mender-artifact was called" >&2\nexit 99\n' >"$out/bin/mender-artifact"
chmod 755 "$out/bin/mender-artifact"
PATH=$out/bin:$PATH
failures=0

# expect NAME STATUS STDOUT-FILE STDERR-FILE ARG...: the generator's status and both
# streams, byte for byte.
expect() {
    name=$1 status=$2 want_out=$3 want_err=$4
    shift 4
    rc=0
    "$gen" "$@" >"$out/got.out" 2>"$out/got.err" || rc=$?
    if [ "$rc" = "$status" ] && cmp -s "$out/got.out" "$want_out" &&
        cmp -s "$out/got.err" "$want_err"; then
        echo "PASS: $name"
    else
        echo "FAIL: $name (status $rc, want $status)"
        echo "  stdout:" && od -c "$out/got.out" | head -n 5
        echo "  stderr:" && od -c "$out/got.err" | head -n 5
        failures=$((failures + 1))
    fi
}

usage="usage: camera-artifact-gen -t DEVICE_TYPE [-t DEVICE_TYPE...] [-k KEY] [-o OUTPUT] IMAGE"
: >"$out/empty"
# bad USAGE-MESSAGE: the stderr of bad usage with that message.
bad() {
    printf 'camera-artifact-gen: %s\n%s\nTry '\''camera-artifact-gen --help'\''.\n' "$1" \
        "$usage" >"$out/want.err"
}

"$gen" --help >"$out/help" 2>/dev/null || true
head -n 1 "$out/help" | grep -qxF "$usage" && grep -q -- '^  -h, --help' "$out/help" ||
    { echo "FAIL: --help shows the usage and the options"; failures=$((failures + 1)); }
expect "--help" 0 "$out/help" "$out/empty" --help
expect "-h" 0 "$out/help" "$out/empty" -h
expect "--help after options" 0 "$out/help" "$out/empty" -t camera -o x.mender --help

for row in "-x|unknown option -x|-x image.bin" \
    "--bogus|unknown option '--bogus'|--bogus image.bin" \
    "-o without its value|option -o needs a value|-t camera -o" \
    "no image|one IMAGE is needed|-t camera" \
    "no device type|at least one -t DEVICE_TYPE is needed|image.bin"; do
    name=${row%%|*} rest=${row#*|}
    message=${rest%%|*} args=${rest#*|}
    bad "$message"
    # shellcheck disable=SC2086
    expect "$name" 2 "$out/empty" "$out/want.err" $args
done

# An image whose first header name holds an escape sequence and a byte above 127.
{
    head -c 24 /dev/zero
    printf '\033[2J\377ab\\'
    head -c 2019 /dev/zero
} >"$out/strange.bin"
printf "camera-artifact-gen: %s/strange.bin is no upgrade image: header entry 0 is named '\\\\x1b[2J\\\\xffab\\\\x5c', not 'cmd'\n" \
    "$out" >"$out/want.err"
expect "a header name that is no text, escaped" 1 "$out/empty" "$out/want.err" -t camera \
    "$out/strange.bin"
printf "camera-artifact-gen: a device type is letters, digits and . _ - only: 'a\\\\x07b'\n" \
    >"$out/want.err"
expect "a device type that is no text, escaped" 1 "$out/empty" "$out/want.err" \
    -t "$(printf 'a\007b')" "$out/strange.bin"

[ "$failures" -eq 0 ] || exit 1

#!/bin/sh
# camera-artifact-gen of a delta image (upfw-pack delta): the artifact is named and
# provides as the new image's, and depends on the base's version of each component the
# delta image carries as a delta; a cut delta image is refused. Needs mender-artifact (to
# read the artifact back) and xdelta3; reports itself skipped (77) without them.
# Usage: artifact_gen_delta.sh UPFW_PACK OUT
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
gen=$src/fleet/camera-artifact-gen
pack=$1 out=$2
for tool in mender-artifact xdelta3; do
    command -v "$tool" >/dev/null || {
        echo "SKIP: $tool is not installed (scripts/test.sh installs it)"
        exit 77
    }
done
rm -rf "$out"
mkdir -p "$out"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

head -c 300000 /dev/urandom >"$out/ker"
head -c 600000 /dev/urandom >"$out/fs"
{ head -c 1000 "$out/fs"; printf 'changed'; tail -c +1008 "$out/fs"; } >"$out/fs.new"
image() { # NAME VERSION KER FS
    "$pack" ${3:+--ker "$3" --ker-version "$2" --ker-date 2024/2/1} \
        --fs "$4" --fs-version "$2" --fs-date 2024/2/1 -o "$out/$1" >/dev/null
}
image old.img 43.7.0.80 "$out/ker" "$out/fs"
image new.img 43.7.0.81 "$out/ker" "$out/fs.new"
image nokernel.img 43.7.0.79 "" "$out/fs"
"$pack" delta "$out/old.img" "$out/new.img" -o "$out/both.delta" >/dev/null
"$pack" delta "$out/nokernel.img" "$out/new.img" -o "$out/fs.delta" >/dev/null

# depends_of DELTA: the artifact's name line and the lines of its Depends section.
depends_of() {
    "$gen" -t camera -o "$out/a.mender" "$1" >"$out/gen.out" || return 1
    mender-artifact read "$out/a.mender" 2>/dev/null |
        sed -n '/^    Depends:/,/^    Clears/p' | grep -v -e Depends: -e Clears | tr -d '\t'
}
[ "$(depends_of "$out/both.delta")" = \
    "camera-image.fs.version: 43.7.0.80
camera-image.ker.version: 43.7.0.80" ] || fail "a delta of both depends on both base versions"
grep -qx "fw-43.7.0.81 $out/a.mender" "$out/gen.out" || fail "named after the new image"
mender-artifact read "$out/a.mender" 2>/dev/null | grep -q 'camera-image.ker.version: 43.7.0.81' ||
    fail "provides the new versions"
[ "$(depends_of "$out/fs.delta")" = "camera-image.fs.version: 43.7.0.79" ] ||
    fail "a kernel sent whole adds no kernel dependency"

head -c $(($(wc -c <"$out/both.delta") - 1)) "$out/both.delta" >"$out/cut.delta"
rc=0
"$gen" -t camera -o "$out/cut.mender" "$out/cut.delta" 2>"$out/err" || rc=$?
[ "$rc" = 1 ] && grep -qx "camera-artifact-gen: $out/cut.delta is cut short: its components end past the end of the file" "$out/err" &&
    [ ! -e "$out/cut.mender" ] || fail "a cut delta image is refused (status $rc: $(cat "$out/err"))"

[ "$failures" -eq 0 ] || exit 1
echo "PASS: delta artifacts"

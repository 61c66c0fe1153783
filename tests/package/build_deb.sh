#!/bin/sh
# Builds the Debian packages (debian/) as Debian builds them, with dpkg-buildpackage -b from
# a copy of the source tree in OUT: Debian's compiler flags, build type None, warnings not
# errors, and the tests that need neither the network nor root. Then checks the build's
# flags and warnings, and what the packages install: each one's files and modes, that apt
# can install them here with nothing else, and the unpacked tools running from there.
# The packages land in OUT (update-tools_*.deb, update-fleet_*.deb).
# Usage: build_deb.sh OUT [JOBS]
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
jobs=${2:-$(nproc)}
rm -rf "$1"
mkdir -p "$1"
out=$(cd "$1" && pwd)

fail() {
    echo "FAIL: $*"
    exit 1
}

# dpkg-buildpackage writes the packages beside the source folder: a copy in OUT keeps them
# (and debian/build) out of the tree.
mkdir "$out/update"
(cd "$src" && tar --exclude=./.git --exclude=./build --exclude='./build-*' --exclude=./camera \
    -cf - .) | tar -C "$out/update" -xf -
log=$out/build.log
(cd "$out/update" && dpkg-buildpackage -b -us -uc -j"$jobs") > "$log" 2>&1 || {
    tail -n 100 "$log"
    fail "dpkg-buildpackage -b (log: $log)"
}

# Debian's flags reached the compiler, and no warning came out of it.
grep -q -- "-DCMAKE_BUILD_TYPE=None" "$log" || fail "not configured with build type None"
compile=$(grep -m 1 -- " -c .*src/main.cpp" "$log") || fail "no compile line in the log"
for flag in "-g -O2" -fstack-protector-strong -D_FORTIFY_SOURCE=2 -Werror=format-security; do
    case $compile in
    *" $flag "*) ;;
    *) fail "the compile line lacks $flag: $compile" ;;
    esac
done
case $compile in
*" -Werror "*) fail "warnings are errors in the package build: $compile" ;;
esac
if grep -E '^[^ :]+:[0-9]+:[0-9]+: warning:' "$log"; then
    fail "the package build gave warnings"
fi
grep -q "^100% tests passed" "$log" || fail "the package build ran no tests"

tools=$(ls "$out"/update-tools_*.deb) || fail "no update-tools package"
fleet=$(ls "$out"/update-fleet_*_all.deb) || fail "no update-fleet package"

# Each package's files (folders aside) with their modes, one a line.
files_of() {
    dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $1, $6 }'
}
expect_files() {
    got=$(files_of "$1")
    if [ "$got" != "$2" ]; then
        echo "expected:"
        echo "$2" | sed 's/^/    /'
        echo "got:"
        echo "$got" | sed 's/^/    /'
        fail "$(basename "$1") holds other files"
    fi
    echo "$(basename "$1"): $(echo "$got" | awk '{ print $2 }' | tr '\n' ' ')"
}
expect_files "$tools" '-rwxr-xr-x ./usr/bin/camera-artifact-gen
-rwxr-xr-x ./usr/bin/camera-sim
-rwxr-xr-x ./usr/bin/update-sim
-rwxr-xr-x ./usr/bin/upfw-pack
-rw-r--r-- ./usr/share/doc/update-tools/changelog.gz
-rw-r--r-- ./usr/share/doc/update-tools/copyright'
expect_files "$fleet" '-rw-r--r-- ./usr/share/doc/update-fleet/changelog.gz
-rw-r--r-- ./usr/share/doc/update-fleet/copyright
-rwxr-xr-x ./usr/share/doc/update-fleet/examples/health.d/50-network
-rwxr-xr-x ./usr/share/mender/identity/mender-device-identity
-rwxr-xr-x ./usr/share/mender/inventory/mender-inventory-camera
-rwxr-xr-x ./usr/share/mender/modules/v3/camera-image'
dpkg-deb -f "$tools" Depends | grep -q "libsodium23" || fail "update-tools does not depend on libsodium23"

# apt would install both and nothing else: every dependency is met on the machine that built
# them (a simulation: the packages of this machine stay as they are).
plan=$(apt-get -s install "$tools" "$fleet" 2>&1) || {
    echo "$plan"
    fail "apt cannot install the packages"
}
others=$(echo "$plan" | grep '^Inst ' | grep -vE '^Inst (update-tools|update-fleet) ' || true)
[ -z "$others" ] || fail "installing them needs more packages: $others"

# The tools, unpacked as dpkg installs them, run from there.
root=$out/root
dpkg-deb -x "$tools" "$root"
dpkg-deb -x "$fleet" "$root"
"$root/usr/bin/upfw-pack" --help | grep -q '^Usage: upfw-pack' || fail "upfw-pack --help"
"$root/usr/bin/camera-sim" --help | grep -q '^Usage: camera-sim' || fail "camera-sim --help"
"$root/usr/bin/update-sim" --help | grep -q '^Tarvex update version' || fail "update-sim --help"
"$root/usr/bin/camera-sim" init "$out/camera" > /dev/null || fail "camera-sim init"
UPDATE_SIM_ROOT="$out/camera" "$root/usr/bin/update-sim" -v | grep -q '^Tarvex update version' ||
    fail "update-sim -v on the installed camera-sim's camera"
# An image of the installed upfw-pack made into an artifact by the installed
# camera-artifact-gen (with the update client's artifact tool, which it recommends).
printf 'kernel' > "$out/ker.bin"
printf 'root file system' > "$out/fs.bin"
"$root/usr/bin/upfw-pack" --ker "$out/ker.bin" --ker-version 43.7.0.81 --ker-date 2024/1/15 \
    --fs "$out/fs.bin" --fs-version 43.7.0.81 --fs-date 2024/1/15 -o "$out/image.bin" ||
    fail "upfw-pack"
if command -v mender-artifact > /dev/null; then
    (cd "$out" && "$root/usr/bin/camera-artifact-gen" -t camera image.bin) |
        grep -q "fw-43.7.0.81" || fail "camera-artifact-gen"
    [ -f "$out/fw-43.7.0.81.mender" ] || fail "camera-artifact-gen wrote no fw-43.7.0.81.mender"
fi
for script in modules/v3/camera-image inventory/mender-inventory-camera \
    identity/mender-device-identity; do
    sh -n "$root/usr/share/mender/$script" || fail "$script is no shell script"
done
echo "Debian packages: built, tested and checked"

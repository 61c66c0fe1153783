#!/bin/sh
# Builds and runs every test: the debug build, the AddressSanitizer/UBSan build and the
# camera's ARM build (tests under qemu-arm-static), the packagers' builds and the fuzzers.
# First says what it will install and download and how long each suite takes, then
# installs and downloads it, so that no test needs to. Exits non-zero on the first
# failure, naming the step that failed.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh

step=""
finish() {
    status=$?
    if [ "$status" -ne 0 ]; then
        printf '\n=== the tests stopped at "%s" (exit status %s)\n' "$step" "$status" >&2
    fi
}
trap finish EXIT
# banner NAME: the step that runs now, which a failure names.
banner() {
    step=$1
    echo "=== $1"
}

# Every package a step needs, installed before the first step.
# The builds and their tests; the camera's cross compiler and qemu's user-mode emulator.
packages="cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev clang zlib1g-dev
    g++-arm-linux-gnueabihf qemu-user-static file libsodium-dev"
# The real-kernel tests (tests/vm): the x86 machine of the debug build and the arm machine
# of the arm build, which uses the debug build's host tools.
packages="$packages qemu-system-x86 qemu-system-arm cpio make xz-utils"
# The fleet tests of the debug build (tests/fleet): the update client and its artifact
# tool, installed without the packages they recommend (the module needs none of them),
# busybox, whose shell (the camera's) runs the module too, and python3 for the stand-in
# of the server that the client's daemon talks to.
packages="$packages mender-client mender-artifact busybox-static python3 openssl"
# Delta images: upfw-pack delta makes its deltas with xdelta3, which the decoder's tests
# also compare with; they and the delta benchmark build squashfs images.
packages="$packages xdelta3 squashfs-tools"
# The packagers' builds: the cross build's pkg-config, the Debian packages' tools.
packages="$packages pkg-config build-essential dpkg-dev debhelper"
# The fuzzers' run-time library.
packages="$packages libclang-rt-14-dev"
# shellcheck disable=SC2086
missing=$(missing_packages $packages)
# The signature check of the camera's static ARM binary links the armhf libsodium archive
# (the arm preset looks for it in build/cache/armhf when it is not installed).
sodium_cache=build/cache/armhf
# The real-kernel tests' machines: Debian's kernels, headers and busybox, downloaded and
# unpacked (nothing installed) into the cache the presets' tests read.
vm_cache=${UPDATE_VM_CACHE:-build/vm/cache}

echo "=== what this runs"
if [ -n "$missing" ]; then
    echo "installs (apt-get, with what they depend on): $missing"
else
    echo "installs: nothing, every package is there"
fi
if armhf_package_present libsodium-dev "$sodium_cache"; then
    echo "armhf libsodium: there"
else
    echo "armhf libsodium: installed, or unpacked into $sodium_cache if installing would change host packages"
fi
for arch in x86 arm; do
    if bash tests/vm/fetch.sh --arch "$arch" --cache "$vm_cache" --check > /dev/null 2>&1; then
        echo "real-kernel machine $arch: cached in $vm_cache"
    else
        echo "real-kernel machine $arch: downloads into $vm_cache (both machines: about 800 MB unpacked)"
    fi
done
# Measured on two cores (taskset) of a busy workstation; a dedicated machine is faster.
cat <<'TIMES'
then, roughly, on two cores (minutes; about 35 in all, and a fresh machine's installs
and downloads besides):
  debug    build 1, tests 3.5, fleet tests 2 (as root), real-kernel test 1.5
  asan     build 2, tests 12.5
  arm      build 1, tests under qemu 3.5, real-kernel test 1
  plain    Release build 1.5; cross: the camera build with a sysroot 0.5
  package  dpkg-buildpackage with its tests 3.5
  fuzz     build 0.5, the harnesses (30 s each, one per core at a time) 2
TIMES

banner "packages"
# shellcheck disable=SC2086
ensure_packages $packages
ensure_armhf_package libsodium-dev "$sodium_cache"
banner "real-kernel machines in $vm_cache"
bash tests/vm/fetch.sh --arch x86 --cache "$vm_cache"
bash tests/vm/fetch.sh --arch arm --cache "$vm_cache"

jobs=$(nproc)
# run_tests PRESET: its tests, then how many passed, failed and were skipped, and why
# each skipped test did not run.
run_tests() {
    junit=$PWD/build/$1/ctest-results.xml
    rm -f "$junit"
    rc=0
    ctest --preset "$1" -j "$jobs" --output-junit "$junit" || rc=$?
    [ ! -f "$junit" ] || sh scripts/test_summary.sh "$1" "$junit"
    return "$rc"
}
for preset in debug asan arm; do
    banner "$preset: build"
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$jobs"
    banner "$preset: test"
    run_tests "$preset"
done

# The camera runs a small C library: its binary must carry no dynamic dependency.
banner "arm: update is statically linked"
file build/arm/update
file build/arm/update | grep -q "statically linked"
# ... and fit the budget for it on the camera: 600 KB (600000 bytes) once stripped.
banner "arm: stripped update is at most 600 KB"
arm-linux-gnueabihf-strip -o build/arm/update.stripped build/arm/update
size=$(stat -c %s build/arm/update.stripped)
echo "stripped update: $size bytes"
[ "$size" -le 600000 ]

# Further suites are added here, each as one step that exits non-zero on failure.

# --- packaging: the builds a distribution or a board support package runs.
# A plain Release build (-O3), tests included, with warnings as errors: GCC at -O3 warns
# where the presets' builds do not. Its tests are the debug build's; the package build
# below runs them with Debian's flags.
banner "plain: Release build"
cmake -S . -B build/plain -G Ninja -DCMAKE_BUILD_TYPE=Release -DUPDATE_WERROR=ON
cmake --build build/plain -j "$jobs"
# The camera's build with only a toolchain file and a sysroot whose pkg-config finds
# libsodium, assembled from the armhf package (installed, or unpacked in build/cache/armhf).
banner "cross: the camera build with a toolchain file and a sysroot"
sodium_from=$sodium_cache
if package_installed libsodium-dev:armhf; then
    sodium_from=/
fi
JOBS=$jobs sh tests/cross/bsp_build.sh build/bsp "$sodium_from"
# The Debian packages of the workstation tools and the fleet files (debian/), built with
# dpkg-buildpackage -b and Debian's own flags, their tests run; then what they install.
banner "package: dpkg-buildpackage -b"
sh tests/package/build_deb.sh build/deb "$jobs"
# --- end packaging

# --- fuzz: every libFuzzer harness for UPDATE_FUZZ_SECONDS (30) from its seed corpus;
# FUZZ_SECONDS=N in the environment runs each one longer. A crash fails the step and
# leaves its reproducer in build/fuzz/fuzz-artifacts/HARNESS.
banner "fuzz: build and run the harnesses"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DUPDATE_BUILD_TESTS=OFF -DUPDATE_BUILD_FUZZ=ON -DUPDATE_WERROR=ON
cmake --build build/fuzz -j "$jobs"
ctest --test-dir build/fuzz -L fuzz -j "$jobs" --output-on-failure
# --- end fuzz

step=""
echo "=== all tests passed"

#!/bin/sh
# Builds and runs every test: the debug build, the AddressSanitizer/UBSan build and the
# camera's ARM build (tests under qemu-arm-static). Installs what is missing first.
# Exits non-zero on the first failure.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh

ensure_packages cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev clang \
    zlib1g-dev g++-arm-linux-gnueabihf qemu-user-static file libsodium-dev
# The signature check of the camera's static ARM binary links the armhf libsodium archive
# (the arm preset looks for it in build/cache/armhf when it is not installed).
ensure_armhf_package libsodium-dev build/cache/armhf
# The real-kernel tests (tests/vm): the x86 machine of the debug build and the arm machine
# of the arm build, which uses the debug build's host tools. The kernels, their headers
# and busybox are downloaded by the tests into build/vm/cache.
ensure_packages qemu-system-x86 qemu-system-arm cpio make xz-utils
# The fleet tests of the debug build (tests/fleet): the update client and its artifact
# tool, installed without the packages they recommend (the module needs none of them),
# busybox, whose shell (the camera's) runs the module too, and python3 for the stand-in
# of the server that the client's daemon talks to.
ensure_packages mender-client mender-artifact busybox-static python3 openssl
# Delta images: upfw-pack delta makes its deltas with xdelta3, which the decoder's tests
# also compare with; they and the delta benchmark build squashfs images.
ensure_packages xdelta3 squashfs-tools

jobs=$(nproc)
for preset in debug asan arm; do
    echo "=== $preset: build"
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$jobs"
    echo "=== $preset: test"
    ctest --preset "$preset" -j "$jobs"
done

# The camera runs a small C library: its binary must carry no dynamic dependency.
echo "=== arm: update is statically linked"
file build/arm/update
file build/arm/update | grep -q "statically linked"
# ... and fit the budget for it on the camera: 600 KB (600000 bytes) once stripped.
echo "=== arm: stripped update is at most 600 KB"
arm-linux-gnueabihf-strip -o build/arm/update.stripped build/arm/update
size=$(stat -c %s build/arm/update.stripped)
echo "stripped update: $size bytes"
[ "$size" -le 600000 ]

# Further suites (the real-kernel VM test, the fuzzers) are added here, each as one step
# that exits non-zero on failure.

# --- packaging: the builds a distribution or a board support package runs.
# A plain Release build (-O3), tests included, with warnings as errors: GCC at -O3 warns
# where the presets' builds do not. Its tests are the debug build's; the package build
# below runs them with Debian's flags.
echo "=== plain: Release build"
cmake -S . -B build/plain -G Ninja -DCMAKE_BUILD_TYPE=Release -DUPDATE_WERROR=ON
cmake --build build/plain -j "$jobs"
# The camera's build with only a toolchain file and a sysroot whose pkg-config finds
# libsodium, assembled from the armhf package (installed, or unpacked in build/cache/armhf).
echo "=== cross: the camera build with a toolchain file and a sysroot"
ensure_packages pkg-config
sodium_from=build/cache/armhf
if dpkg-query -W -f='${Status}' libsodium-dev:armhf 2>/dev/null | grep -q "ok installed"; then
    sodium_from=/
fi
JOBS=$jobs sh tests/cross/bsp_build.sh build/bsp "$sodium_from"
# The Debian packages of the workstation tools and the fleet files (debian/), built with
# dpkg-buildpackage -b and Debian's own flags, their tests run; then what they install.
echo "=== package: dpkg-buildpackage -b"
ensure_packages build-essential dpkg-dev debhelper
sh tests/package/build_deb.sh build/deb "$jobs"
# --- end packaging

# --- fuzz: every libFuzzer harness for UPDATE_FUZZ_SECONDS (30) from its seed corpus;
# FUZZ_SECONDS=N in the environment runs each one longer. A crash fails the step and
# leaves its reproducer in build/fuzz/fuzz-artifacts/HARNESS.
echo "=== fuzz: build and run the harnesses"
ensure_packages clang libclang-rt-14-dev
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DUPDATE_BUILD_TESTS=OFF -DUPDATE_BUILD_FUZZ=ON -DUPDATE_WERROR=ON
cmake --build build/fuzz -j "$jobs"
ctest --test-dir build/fuzz -L fuzz -j "$jobs" --output-on-failure
# --- end fuzz

echo "=== all tests passed"

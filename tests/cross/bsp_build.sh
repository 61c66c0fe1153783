#!/bin/sh
# The camera's cross build as a board support package (Buildroot, Yocto) runs it: a toolchain
# file of its own that names the compiler and a sysroot, and a pkg-config that answers for
# that sysroot (PKG_CONFIG_SYSROOT_DIR, PKG_CONFIG_LIBDIR); no preset, no UPDATE_SODIUM_ROOT.
# The sysroot is laid out as such a build's staging folder (usr/include, usr/lib,
# usr/lib/pkgconfig) with the armhf libsodium package's headers, archive and pkg-config file.
# Checks that the libsodium linked is the sysroot's, that the static camera binary runs
# (qemu-arm-static) and that cmake --install puts the camera's tree in place.
# Usage: bsp_build.sh OUT SODIUM_FROM
#   SODIUM_FROM: the root holding the armhf package's files (usr/include/sodium.h,
#   usr/lib/arm-linux-gnueabihf/libsodium.a and pkgconfig/libsodium.pc): / when the package
#   is installed, the folder it was unpacked into otherwise.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
from=$2
arch=arm-linux-gnueabihf
rm -rf "$1"
mkdir -p "$1"
out=$(cd "$1" && pwd)

fail() {
    echo "FAIL: $*"
    exit 1
}

[ -f "$from/usr/lib/$arch/libsodium.a" ] || fail "no armhf libsodium.a under $from"
sysroot=$out/sysroot
mkdir -p "$sysroot/usr/include" "$sysroot/usr/lib/pkgconfig"
cp -R "$from/usr/include/sodium.h" "$from/usr/include/sodium" "$sysroot/usr/include/"
cp "$from/usr/lib/$arch/libsodium.a" "$sysroot/usr/lib/"
# The package's own pkg-config file, its libdir moved to the staging layout's usr/lib.
sed "s|^libdir=.*|libdir=\${prefix}/lib|" "$from/usr/lib/$arch/pkgconfig/libsodium.pc" \
    > "$sysroot/usr/lib/pkgconfig/libsodium.pc"

# The toolchain file as a board support package writes it: compiler, CPU, sysroot, and
# libraries and headers taken from the sysroot only.
cat > "$out/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_SYSROOT $sysroot)
set(CMAKE_C_COMPILER $arch-gcc)
set(CMAKE_CXX_COMPILER $arch-g++)
set(CMAKE_C_FLAGS_INIT "-mcpu=cortex-a7 -mfpu=neon-vfpv4 -mfloat-abi=hard")
set(CMAKE_CXX_FLAGS_INIT "-mcpu=cortex-a7 -mfpu=neon-vfpv4 -mfloat-abi=hard")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

build=$out/build
PKG_CONFIG_SYSROOT_DIR=$sysroot PKG_CONFIG_LIBDIR=$sysroot/usr/lib/pkgconfig \
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$out/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DUPDATE_STATIC=ON -DUPDATE_BUILD_TESTS=OFF \
    > "$out/configure.log" 2>&1 || {
    cat "$out/configure.log"
    fail "configuring with the toolchain file and the sysroot"
}
cache_value() {
    sed -n "s|^$1:[A-Z]*=||p" "$build/CMakeCache.txt"
}
[ "$(cache_value SODIUM_LIBRARY)" = "$sysroot/usr/lib/libsodium.a" ] ||
    fail "libsodium is $(cache_value SODIUM_LIBRARY), not the sysroot's usr/lib/libsodium.a"
[ "$(cache_value SODIUM_INCLUDE_DIR)" = "$sysroot/usr/include" ] ||
    fail "sodium.h is taken from $(cache_value SODIUM_INCLUDE_DIR), not the sysroot's"
[ "$(cache_value PC_SODIUM_LIBDIR)" = "$sysroot/usr/lib" ] ||
    fail "pkg-config did not answer for the sysroot's libsodium"
echo "libsodium from the sysroot, through pkg-config: $(cache_value SODIUM_LIBRARY)"

cmake --build "$build" -j "${JOBS:-$(nproc)}" > "$out/build.log" 2>&1 || {
    cat "$out/build.log"
    fail "building"
}
file "$build/update" | grep -q "ARM.*statically linked" || fail "update is no static ARM binary"
qemu-arm-static -cpu cortex-a7 "$build/update" --help 2> /dev/null | grep -q '^Tarvex update version' ||
    fail "the camera binary does not run"
sh "$src/tests/install/check_install.sh" "$build" camera
echo "board support package build: passed"

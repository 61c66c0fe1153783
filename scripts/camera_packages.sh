#!/bin/sh
# What the camera's build (the arm preset) needs on this machine, for a fresh clone: the
# cross compiler, qemu's user-mode emulator and GoogleTest's sources for its tests, and
# the armhf libsodium, installed when that adds armhf packages only, otherwise unpacked
# into build/cache/armhf, where the preset looks for it. Installs what is missing
# (apt-get, through sudo when not root); scripts/test.sh does the same.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh

ensure_packages cmake ninja-build g++-arm-linux-gnueabihf qemu-user-static libgtest-dev \
    libgmock-dev file
ensure_armhf_package libsodium-dev build/cache/armhf
echo "The camera's build has what it needs: cmake --preset arm && cmake --build --preset arm"

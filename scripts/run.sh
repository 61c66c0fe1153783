#!/bin/sh
# The main job on a simulated camera: builds the tools, creates a stock camera, packs an
# upgrade image for it and runs the tool on it. Installs what is missing first.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh

ensure_packages cmake ninja-build g++

build=build/main
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUPDATE_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target update-sim camera-sim upfw-pack
tools="$build/sim"
work="$build/job"
camera="$work/camera"

# A stock camera: slot 1 installed and running.
rm -rf "$work"
mkdir -p "$work"
"$tools/camera-sim" init "$camera"

# A firmware newer than the camera's (43.7.0.81, 2024/1/15), with made-up kernel and file
# system contents, at the tool's default image path.
seq 100000 | head -c 300000 >"$work/ker.bin"
seq 200000 | head -c 700000 >"$work/fs.bin"
"$build/tools/upfw-pack" \
    --ker "$work/ker.bin" --ker-version 0x2b070051 --ker-date 2024/1/15 \
    --fs "$work/fs.bin" --fs-version 0x2b070051 --fs-date 2024/1/15 \
    -o "$camera/dev/shm/updateFM.bin"

# The update as the camera's software runs it: the analysis, then the update into slot 2,
# a reboot, and the versions now installed (ker2 and fs2 current, at 43.7.0.81).
export UPDATE_SIM_ROOT="$camera"
"$tools/update-sim" -a
"$tools/update-sim" -u
"$tools/camera-sim" boot "$camera"
"$tools/update-sim" -v

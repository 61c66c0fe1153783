#!/bin/sh
# The main job on a simulated camera: builds the tools, creates a stock camera, packs an
# upgrade image for it and runs the tool on it, with a banner before each step and a
# summary at the end. Installs what is missing first.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh

step=""
total=7
banner() {
    step=$2
    printf '\n==> [%s/%s] %s\n' "$1" "$total" "$2"
}
finish() {
    status=$?
    if [ "$status" -ne 0 ]; then
        printf '\n==> the main job stopped at "%s" (exit status %s)\n' "$step" "$status" >&2
    fi
}
trap finish EXIT

# The tools' standard output goes out line by line, so that captured output keeps their
# lines in the order they wrote them, standard error included.
line_buffered() {
    stdbuf -oL "$@"
}
# Runs a tool with its output (both streams, in order) also kept in FILE; its status is
# the status of the call.
kept() {
    file=$1
    shift
    rc=0
    line_buffered "$@" >"$file" 2>&1 || rc=$?
    cat "$file"
    return "$rc"
}

banner 1 "build update-sim, camera-sim and upfw-pack"
ensure_packages cmake ninja-build g++ libsodium-dev
build=build/main
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUPDATE_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target update-sim camera-sim upfw-pack
tools="$build/sim"
work="$build/job"
camera="$work/camera"

banner 2 "camera-sim init: a stock camera in $camera, slot 1 installed and running"
rm -rf "$work"
mkdir -p "$work"
"$tools/camera-sim" init "$camera"
slot_before=$(sed -n 's/.*ubi\.mtd=fs\([12]\).*/\1/p' "$camera/proc/cmdline")
echo "running slot: $slot_before ($(cat "$camera/proc/cmdline"))"

# A firmware newer than the camera's (43.7.0.81, 2024/1/15), with made-up kernel and file
# system contents, at the tool's default image path.
banner 3 "upfw-pack: an image with kernel and file system 43.7.0.81 at /dev/shm/updateFM.bin"
seq 100000 | head -c 300000 >"$work/ker.bin"
seq 200000 | head -c 700000 >"$work/fs.bin"
"$build/tools/upfw-pack" \
    --ker "$work/ker.bin" --ker-version 0x2b070051 --ker-date 2024/1/15 \
    --fs "$work/fs.bin" --fs-version 0x2b070051 --fs-date 2024/1/15 \
    -o "$camera/dev/shm/updateFM.bin"
echo "packed $(wc -c <"$camera/dev/shm/updateFM.bin") bytes"

# The update as the camera's software runs it: the analysis, then the update into slot 2,
# a reboot, and the versions now installed (ker2 and fs2 current, at 43.7.0.81).
export UPDATE_SIM_ROOT="$camera"
banner 4 "update-sim -a: the compatibility gate and the analysis (this image carries no updater to extract)"
line_buffered "$tools/update-sim" -a

banner 5 "update-sim -u: the gate again, then kernel and file system written into the other slot, read back, recorded, boot texts switched"
line_buffered "$tools/update-sim" -u

banner 6 "camera-sim boot: the camera restarts with the slot the boot texts name"
kept "$work/boot.out" "$tools/camera-sim" boot "$camera"
slot_after=$(sed -n 's/^boot: kernel ker\([12]\) .*/\1/p' "$work/boot.out")

banner 7 "update-sim -v: the versions the camera now records"
kept "$work/versions.out" "$tools/update-sim" -v
# The "(current)" entries of the listing: "ker2:(current)" followed by its version line.
current=$(awk '/:\(current\)$/ { name = substr($0, 1, index($0, ":") - 1); next }
               name != "" && /version =/ { printf "%s%s %s", sep, name, $3; sep = ", "; name = "" }' \
    "$work/versions.out")

printf '\n==> summary\n'
echo "slot before the update: $slot_before"
echo "slot after the restart: $slot_after"
echo "now current:            $current"
echo "the camera's flash:     $tools/camera-sim map $camera"

#!/bin/sh
# The camera's CPU cost of a delta install: the ARM instructions per rebuilt byte that
# `update --stream` of the ARM build executes for a delta image (unsigned), counted as
# bench/arm_update_cost.sh counts them (qemu's block log, the simulator's functions apart),
# beside the same stream of the full image. Each camera first runs the base (installed by
# -u, not counted); the new image rewrites 8 bytes of the kernel and 4 KiB in the middle of
# the file system, so that its deltas are almost all COPYs from the running slot, as for a
# point release. Two sizes are run and the figure is the difference per byte of the image.
#
# Usage: bench/arm_delta_cost.sh [ARM_BUILD_DIR] [HOST_BUILD_DIR]
#   (defaults build/arm and build/debug, whose upfw-pack makes the deltas; not a test)
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
arm=${1:-$here/build/arm}
host=${2:-$here/build/debug}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
qemu="qemu-arm-static -cpu cortex-a7"
c++ -std=c++20 -O2 -o "$work/count" "$here/bench/arm_trace_count.cpp"
defined() { arm-linux-gnueabihf-nm --defined-only "$@" | awk '$2 ~ /^[tTwW]$/ { print $3 }'; }
for o in "$arm"/sim/CMakeFiles/sim_objects.dir/*.o "$arm"/sim/CMakeFiles/update-sim.dir/*.o; do
    defined "$o"
done | sort -u >"$work/sim-symbols"
for o in "$arm"/src/*/CMakeFiles/*.dir/*.o; do
    defined "$o"
done | sort -u | cat - "$work/sim-symbols" | sort -u >"$work/own-symbols"
kib=1024

# run NAME KER_KIB FS_KIB full|delta: NAME.count of the traced stream.
run() {
    name=$1 ker=$2 fs=$3 kind=$4
    cam=$work/$name
    $qemu "$arm/sim/camera-sim" init "$cam" --profile full >/dev/null
    head -c $((ker * kib)) /dev/urandom >"$work/ker"
    head -c $((fs * kib)) /dev/urandom >"$work/fs"
    { head -c $((ker * kib / 2)) "$work/ker"; printf 'CHANGED!'
      tail -c +$((ker * kib / 2 + 9)) "$work/ker"; } >"$work/ker.new"
    { head -c $((fs * kib / 2)) "$work/fs"; head -c 4096 /dev/urandom
      tail -c +$((fs * kib / 2 + 4097)) "$work/fs"; } >"$work/fs.new"
    "$host/tools/upfw-pack" -o "$work/base.img" --ker "$work/ker" --ker-version 43.7.0.81 \
        --ker-date 2024/1/15 --fs "$work/fs" --fs-version 43.7.0.81 --fs-date 2024/1/15
    "$host/tools/upfw-pack" -o "$work/new.img" --ker "$work/ker.new" --ker-version 43.7.0.82 \
        --ker-date 2024/2/1 --fs "$work/fs.new" --fs-version 43.7.0.82 --fs-date 2024/2/1
    "$host/tools/upfw-pack" delta "$work/base.img" "$work/new.img" -o "$work/delta.img" >/dev/null
    cp "$work/base.img" "$cam/dev/shm/updateFM.bin"
    UPDATE_SIM_ROOT=$cam $qemu "$arm/sim/update-sim" -u >/dev/null 2>&1
    $qemu "$arm/sim/camera-sim" boot "$cam" >/dev/null
    input=$work/new.img
    [ "$kind" = full ] || input=$work/delta.img
    { UPDATE_SIM_ROOT=$cam $qemu -d in_asm,exec,nochain -D /dev/fd/3 \
        "$arm/sim/update-sim" --stream <"$input" >"$work/$name.out" 2>&1; } 3>&1 |
        "$work/count" "$work/sim-symbols" 0 "$work/own-symbols" >"$work/$name.count"
    grep -q "^ end UPFW_run_stream" "$work/$name.out" || {
        echo "bench/arm_delta_cost.sh: the $name stream failed:" >&2
        tail -n 20 "$work/$name.out" >&2
        exit 1
    }
    rm -rf "$cam"
}
field() { sed -n "s/^$2 //p" "$work/$1.count"; }

echo "ARM instructions of update --stream per image byte (difference of a 1 MiB and a 4 MiB image)"
for kind in full delta; do
    run "$kind-small" 256 768 $kind
    run "$kind-large" 1024 3072 $kind
    awk -v kind="$kind" -v ts="$(field "$kind-small" total)" -v es="$(field "$kind-small" excluded)" \
        -v tl="$(field "$kind-large" total)" -v el="$(field "$kind-large" excluded)" \
        -v bs=$((1024 * kib)) -v bl=$((4096 * kib)) 'BEGIN {
        printf "  %-6s %6.1f instructions per byte (the simulator %.1f more)\n", kind,
            ((tl - el) - (ts - es)) / (bl - bs), (el - es) / (bl - bs)
    }'
done

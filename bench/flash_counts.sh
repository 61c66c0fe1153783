#!/bin/sh
# Counts the flash work of update-sim -u on the full-profile simulated camera (8 MiB kernel,
# 32 MiB file system) for file-system images with none, half and all but one of their pages
# erased (all 0xFF, as the free space of a UBIFS image): page programs, page reads and
# block erases from ROOT/sim/stats, beside the programs the run would make if it
# programmed every page, and what the programs cost by the NAND simulator's typical
# figure (200 us and 50 ns a byte of page and spare area each).
#
# Usage: bench/flash_counts.sh [BUILD_DIR]   (default: build/debug; not a test)
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/debug}
cmake --build "$build" --target update-sim camera-sim upfw-pack >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mib=1048576 page=2048

# repeat N FROM TO: TO holds N copies of FROM.
repeat() {
    : >"$3"
    n=0
    while [ $n -lt "$1" ]; do
        cat "$2" >>"$3"
        n=$((n + 1))
    done
}

# fs_image NAME E: 32 MiB in groups of eight pages, the first 8 - E of each random and the
# other E erased, so that erased pages lie among written ones.
fs_image() {
    head -c $(((8 - $2) * page)) /dev/urandom >"$work/group"
    head -c $(($2 * page)) /dev/zero | tr '\0' '\377' >>"$work/group"
    repeat 64 "$work/group" "$work/mib"
    repeat 32 "$work/mib" "$work/$1"
}

head -c $((8 * mib)) /dev/urandom >"$work/ker"
printf '%-28s %9s %9s %9s %7s %10s\n' "file system" programs "if all" reads erases "programs"
for case in "random 0" "half-erased 4" "all-but-one-eighth 7"; do
    set -- $case
    fs_image "fs-$1" "$2"
    root=$work/cam-$1
    "$build/sim/camera-sim" init "$root" --profile full >/dev/null
    "$build/tools/upfw-pack" -o "$root/dev/shm/updateFM.bin" \
        --ker "$work/ker" --ker-version 43.7.0.81 --ker-date 2024/2/1 \
        --fs "$work/fs-$1" --fs-version 43.7.0.81 --fs-date 2024/2/1 >/dev/null
    UPDATE_SIM_ROOT=$root "$build/sim/update-sim" -u >"$work/out" 2>&1 || {
        cat "$work/out"
        exit 1
    }
    # The kernel's and the file system's partitions: mtd4 and mtd6.
    stats=$(grep -E '^/dev/mtd(4|6) ' "$root/sim/stats")
    written=$(echo "$stats" | sed -n 's/.* written=\([0-9]*\).*/\1/p' | awk '{ s += $1 } END { print s }')
    read=$(echo "$stats" | sed -n 's/.* read=\([0-9]*\).*/\1/p' | awk '{ s += $1 } END { print s }')
    erased=$(echo "$stats" | sed -n 's/.* erased=\([0-9]*\).*/\1/p' | awk '{ s += $1 } END { print s }')
    all=$((40 * mib / page))
    awk -v name="$1" -v w=$((written / page)) -v a=$all -v r=$((read / page)) -v e="$erased" \
        -v bytes=$((page + 64)) 'BEGIN {
        printf "%-28s %9d %9d %9d %7d %8.2f s (all: %.2f s)\n", name, w, a, r, e,
            w * (200e-6 + bytes * 50e-9), a * (200e-6 + bytes * 50e-9)
    }'
done

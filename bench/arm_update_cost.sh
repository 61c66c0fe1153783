#!/bin/sh
# The camera's CPU cost of a whole update: the ARM instructions per image byte that
# `update -u` of the ARM build executes, and `update --stream` (the image on standard
# input, read once), unsigned and signed, and what they add to the flash's own time on a
# 1 GHz Cortex-A7.
#
# The ARM build's update-sim runs under user-mode qemu with `-d in_asm,exec,nochain`:
# every translated block is logged with its instructions and, unchained, every execution
# of a block is logged, so the executed instructions are the sum of the blocks' lengths
# over their executions (bench/arm_trace_count.cpp). The simulator's own functions (the
# seam's folder-backed devices, which the camera's kernel replaces) are counted apart, by
# symbol. Two image sizes are run and the figure is the difference per byte, so that the
# fixed costs (start, gate, environment saves) cancel.
#
# The flash's time is what the run's erases, page programs and page reads cost with the
# timings of the kernel's NAND simulator that bench/vm_update.sh uses (25 us page access,
# 200 us program, 2 ms erase, 40 and 50 ns per byte out and in, 2048 + 64 bytes a page),
# from the simulated camera's counts. Both are projected to a 40 MiB image (kernel 8 MiB,
# file system 32 MiB) from the two runs; the CPU at one instruction per cycle.
#
# Usage: bench/arm_update_cost.sh [ARM_BUILD_DIR]   (default build/arm; not a test)
#   COST_TOP=N also prints the N symbols with the most instructions of the larger runs;
#   COST_MODES="--stream" runs one mode only (default "-u --stream").
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
arm=${1:-$here/build/arm}
top=${COST_TOP:-0}
for f in sim/update-sim sim/camera-sim tools/upfw-pack; do
    [ -x "$arm/$f" ] || {
        echo "bench/arm_update_cost.sh: $arm/$f is missing: build the arm preset first" >&2
        exit 2
    }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
qemu="qemu-arm-static -cpu cortex-a7"
c++ -std=c++20 -O2 -o "$work/count" "$here/bench/arm_trace_count.cpp"

# The simulator's functions: what its objects define as code. The project's own: what the
# tool's objects and the simulator's define; the C library's, the compiler helpers' and
# libsodium's functions count for the side that called them.
defined() { arm-linux-gnueabihf-nm --defined-only "$@" | awk '$2 ~ /^[tTwW]$/ { print $3 }'; }
for o in "$arm"/sim/CMakeFiles/sim_objects.dir/*.o "$arm"/sim/CMakeFiles/update-sim.dir/*.o; do
    defined "$o"
done | sort -u >"$work/sim-symbols"
for o in "$arm"/src/*/CMakeFiles/*.dir/*.o; do
    defined "$o"
done | sort -u | cat - "$work/sim-symbols" | sort -u >"$work/own-symbols"

kib=1024
# The two images: kernel and file system, in KiB.
small_ker=256 small_fs=768
large_ker=1024 large_fs=3072

$qemu "$arm/tools/upfw-pack" keygen "$work/maker" >/dev/null

# run NAME KER_KIB FS_KIB signed|unsigned -u|--stream: a fresh full-profile camera, the
# image at the default path, one traced `update-sim -u` (or `update-sim --stream` with the
# image on standard input); leaves NAME.count and NAME.stats.
run() {
    name=$1 ker=$2 fs=$3 kind=$4 mode=$5
    cam=$work/$name
    $qemu "$arm/sim/camera-sim" init "$cam" --profile full >/dev/null
    head -c $((ker * kib)) /dev/urandom >"$work/ker"
    head -c $((fs * kib)) /dev/urandom >"$work/fs"
    sign=""
    if [ "$kind" = signed ]; then
        sign="--sign $work/maker"
        # Taken only when root alone controls the key and its folders.
        install -d -m 755 "$cam/etc" "$cam/etc/update" "$cam/etc/update/keys"
        install -m 644 "$work/maker.pub" "$cam/etc/update/keys/maker.pub"
    fi
    # shellcheck disable=SC2086
    $qemu "$arm/tools/upfw-pack" -o "$cam/dev/shm/updateFM.bin" $sign \
        --ker "$work/ker" --ker-version 43.7.0.81 --ker-date 2024/2/1 \
        --fs "$work/fs" --fs-version 43.7.0.81 --fs-date 2024/2/1
    # The log goes through descriptor 3 into the counter; the tool's output into a file.
    status=0 input=/dev/null source=/dev/shm/updateFM.bin end=UPFW_run_update
    if [ "$mode" = --stream ]; then
        input=$cam/dev/shm/updateFM.bin source=stdin end=UPFW_run_stream
    fi
    { UPDATE_SIM_ROOT=$cam $qemu -d in_asm,exec,nochain -D /dev/fd/3 \
        "$arm/sim/update-sim" "$mode" <"$input" >"$work/$name.out" 2>&1; } 3>&1 |
        "$work/count" "$work/sim-symbols" "$top" "$work/own-symbols" >"$work/$name.count" ||
        status=$?
    [ "$status" = 0 ] && grep -q "^ end $end" "$work/$name.out" || {
        echo "bench/arm_update_cost.sh: the $name update failed:" >&2
        tail -n 20 "$work/$name.out" >&2
        exit 1
    }
    if [ "$kind" = signed ]; then
        grep -q "^Signature of $source verified" "$work/$name.out" || {
            echo "bench/arm_update_cost.sh: the signature was not checked" >&2
            exit 1
        }
    fi
    cp "$cam/sim/stats" "$work/$name.stats"
    rm -rf "$cam"
}

# field NAME KEY: a line's number from NAME.count.
field() { sed -n "s/^$2 //p" "$work/$1.count"; }
# flash NAME: the flash's seconds for the run's counts (summed over the devices).
flash() {
    awk '{ for (i = 2; i <= NF; ++i) { split($i, kv, "="); s[kv[1]] += kv[2] } }
        END { page = 2048; bytes = page + 64
              read = s["read"] / page * (25e-6 + bytes * 40e-9)
              program = s["written"] / page * (200e-6 + bytes * 50e-9)
              printf "%.6f\n", read + program + s["erased"] * 2e-3 }' \
        "$work/$1.stats"
}

modes=${COST_MODES:-"-u --stream"}
for mode in $modes; do
echo "ARM instructions of update $mode (ARM build under qemu-arm-static, -Os), per image byte"
echo "(difference of a $(((small_ker + small_fs) / kib)) MiB and a $(((large_ker + large_fs) / kib)) MiB image; the simulator's functions apart):"
for kind in unsigned signed; do
    run "$kind-small" $small_ker $small_fs $kind "$mode"
    run "$kind-large" $large_ker $large_fs $kind "$mode"
    awk -v kind="$kind" -v ts="$(field "$kind-small" total)" -v es="$(field "$kind-small" excluded)" \
        -v tl="$(field "$kind-large" total)" -v el="$(field "$kind-large" excluded)" \
        -v fs="$(flash "$kind-small")" -v fl="$(flash "$kind-large")" \
        -v bs=$(((small_ker + small_fs) * kib)) -v bl=$(((large_ker + large_fs) * kib)) \
        -v big=$((40 * 1024 * kib)) 'BEGIN {
        per = ((tl - el) - (ts - es)) / (bl - bs)
        sim = (el - es) / (bl - bs)
        flash_per = (fl - fs) / (bl - bs)
        # Projected to the 40 MiB image from the smaller run and the per-byte figures.
        cpu = ((ts - es) + (big - bs) * per) / 1e9
        flash = fs + (big - bs) * flash_per
        printf "  %-8s %6.1f instructions per byte (the simulator %.1f more)\n", kind, per, sim
        printf "           40 MiB image on a 1 GHz Cortex-A7: CPU %.2f s, flash %.2f s: %.2f times the flash time\n", \
            cpu, flash, (cpu + flash) / flash
    }'
    if [ "$top" -gt 0 ]; then
        sed -n 's/^symbol /    /p' "$work/$kind-large.count"
    fi
done
done

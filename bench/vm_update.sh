#!/bin/bash
# Times the camera's own `update -u` of a 40 MiB image (kernel 8 MiB, file system 32 MiB)
# in the arm virtual machine, once with the kernel's NAND simulator timing the chip
# (do_delays=1; its defaults are typical SLC figures: 25 us page access, 200 us program,
# 2 ms erase, 40 and 50 ns per byte out and in) and once without. Beside them: what the
# update's erases, page programs and page reads cost by those figures alone, counted on
# the simulated camera running the same step; the ratio of that cost to the timed run is
# how close the update comes to what its flash allows.
#
# Usage: bench/vm_update.sh   (after building the arm and debug presets; not a test)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
out=$here/build/vm/bench

for f in "$here/build/arm/update" "$here/build/arm/tests/vm-probe" \
    "$here/build/debug/sim/update-sim"; do
    [ -x "$f" ] || {
        echo "bench/vm_update.sh: $f is missing: build the arm and debug presets first" >&2
        exit 2
    }
done

# The arm machine's kernel and busybox, downloaded once into the presets' cache.
bash "$here/tests/vm/fetch.sh" --arch arm
for delays in 0 1; do
    bash "$here/tests/vm/run.sh" --arch arm --update "$here/build/arm/update" \
        --probe "$here/build/arm/tests/vm-probe" --host-build "$here/build/debug" \
        --scenarios bench --nandsim "do_delays=$delays" --out "$out/delays-$delays" \
        > "$out-delays-$delays.log" 2>&1 || {
        echo "bench/vm_update.sh: the run with do_delays=$delays failed:" >&2
        grep -v '^PASS' "$out-delays-$delays.log" >&2
        exit 1
    }
done

step=02-update
seconds() { cat "$out/delays-$1/bench/guest/results/$step.seconds"; }
# Sums a field (read, written, erased) over the devices of the simulated camera's step.
total() {
    sed -n "s/.* $1=\([0-9]*\).*/\1/p" "$out/delays-1/bench/sim/$step.stats" |
        awk '{ s += $1 } END { print s + 0 }'
}

page=2048 oob=64
read_pages=$(($(total read) / page))
written_pages=$(($(total written) / page))
erased=$(total erased)
# Each page moves its data and spare area over the bus.
awk -v r="$read_pages" -v w="$written_pages" -v e="$erased" -v bytes=$((page + oob)) \
    -v slow="$(seconds 1)" -v fast="$(seconds 0)" 'BEGIN {
    read_s = r * (25e-6 + bytes * 40e-9)
    prog_s = w * (200e-6 + bytes * 50e-9)
    erase_s = e * 2e-3
    flash = read_s + prog_s + erase_s
    printf "update -u of a 40 MiB image, arm guest (qemu virt, Cortex-A7):\n"
    printf "  flash work:  %d page reads, %d page programs, %d block erases\n", r, w, e
    printf "  by the chip figures: %.2f s (reads %.2f, programs %.2f, erases %.2f)\n", \
        flash, read_s, prog_s, erase_s
    printf "  measured with do_delays=1: %.2f s; without: %.2f s\n", slow, fast
    printf "  ratio flash figures / measured: %.2f\n", flash / slow
}'

#!/bin/sh
# Times a whole update (update-sim -u) with a 40 MiB image on the full-profile simulated
# camera, beside the flash work alone that no update can avoid, and compares the peak
# memory of updates with an 8 MiB and a 40 MiB image (it must not grow with the image).
# Beside it times the same update of the image signed, on the camera with its key
# installed: the cost of the signature check's digests and of the writer's.
#
# Usage: bench/update_run.sh [BUILD_DIR]   (default: build/bench-update, configured as Release)
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/bench-update}
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target update-sim camera-sim upfw-pack test_update >/dev/null

camera_sim=$build/sim/camera-sim
update_sim=$build/sim/update-sim
upfw_pack=$build/tools/upfw-pack
test_update=$build/tests/test_update

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mib=1048576

# make_camera DIR KER_MIB FS_MIB [PACK_OPTION...]: a full-profile camera with an image at
# the default path.
make_camera() {
    dir=$1 ker=$2 fs=$3
    shift 3
    "$camera_sim" init "$dir" --profile full >/dev/null
    head -c $((ker * mib)) /dev/urandom >"$work/ker"
    head -c $((fs * mib)) /dev/urandom >"$work/fs"
    "$upfw_pack" -o "$dir/dev/shm/updateFM.bin" "$@" \
        --ker "$work/ker" --ker-version 43.7.0.81 --ker-date 2024/2/1 \
        --fs "$work/fs" --fs-version 43.7.0.81 --fs-date 2024/2/1
}

# now: monotonic seconds with nanoseconds.
now() { date +%s.%N; }

echo "peak memory of update-sim -u:"
for size in "8 2 6" "40 8 32"; do
    set -- $size
    make_camera "$work/rss$1" "$2" "$3"
    UPDATE_SIM_ROOT="$work/rss$1" /usr/bin/time -f "  $1 MiB image: %M KiB" \
        "$update_sim" -u >/dev/null 2>"$work/time$1" || { cat "$work/time$1"; exit 1; }
    grep 'KiB' "$work/time$1"
done

# Each figure is the best of $runs runs, each on a fresh copy of the same camera: the
# runs take tens of milliseconds, and the best is the one least disturbed by the machine.
# The unsigned and the signed update alternate, so that a busy spell of the machine
# weighs on both alike.
runs=5
make_camera "$work/stock" 8 32
"$upfw_pack" keygen "$work/maker" >/dev/null
make_camera "$work/signed-stock" 8 32 --sign "$work/maker"
# A key is taken only when root alone controls it and its folders up to the camera's root.
install -d -m 755 "$work/signed-stock" "$work/signed-stock/etc" \
    "$work/signed-stock/etc/update" "$work/signed-stock/etc/update/keys"
install -m 644 "$work/maker.pub" "$work/signed-stock/etc/update/keys/maker.pub"
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
# timed ROOT OUT: seconds of one update-sim -u on ROOT, its output in OUT.
timed() {
    start=$(now)
    UPDATE_SIM_ROOT="$1" "$update_sim" -u >"$2" 2>&1 || { cat "$2" >&2; exit 1; }
    end=$(now)
    awk "BEGIN { print $end - $start }"
}
whole= signed= base=
i=0
while [ $i -lt $runs ]; do
    i=$((i + 1))
    rm -rf "$work/full" "$work/signed" "$work/base"
    cp -r "$work/stock" "$work/full"
    cp -r "$work/signed-stock" "$work/signed"
    cp -r "$work/stock" "$work/base"
    whole=$(min "$whole" "$(timed "$work/full" "$work/full.out")")
    signed=$(min "$signed" "$(timed "$work/signed" "$work/signed.out")")
    grep -q '^Signature of /dev/shm/updateFM.bin verified' "$work/signed.out" ||
        { echo "the signature was not checked" >&2; exit 1; }

    took=$(BENCH_ROOT="$work/base" BENCH_KER_SIZE=$((8 * mib)) BENCH_FS_SIZE=$((32 * mib)) \
        "$test_update" --gtest_also_run_disabled_tests --gtest_filter='UpdateBench.*' |
        sed -n 's/^flash work alone: \([0-9.]*\) s$/\1/p')
    [ -n "$took" ] || { echo "the flash-work baseline did not run" >&2; exit 1; }
    base=$(min "$base" "$took")
done

printf 'whole update, 40 MiB image:  %.3f s\n' "$whole"
printf 'flash work alone:            %.3f s\n' "$base"
printf 'ratio:                       %.2f\n' "$(awk "BEGIN { print $whole / $base }")"
printf 'signed image, key installed: %.3f s\n' "$signed"
printf 'ratio to the unsigned update: %.2f\n' "$(awk "BEGIN { print $signed / $whole }")"

#!/bin/sh
# The size of a delta image against the full image, on a realistic pair built the same way
# on every run: two xz squashfs root file systems of about 40 MiB from the machine's own
# /usr/share (the first files in name order, no file over 1 MiB), the second with 3% of
# them changed as a point release changes its packages' files: runs of 40 files next to
# each other, one run in 30, each file with a few bytes rewritten in its middle; 20 files
# added and 14 removed, every time stamp and owner fixed; the kernel an xz-compressed 4 MiB
# of text, rebuilt with one line changed (a kernel as shipped changes throughout). Each
# pair goes into an image of its own (upfw-pack), the delta image of the new against the
# old one is made (upfw-pack delta, which also decodes every delta again with the camera's
# decoder), and its size, the time it took and the decoder's share are printed.
#
# Usage: bench/delta_size.sh [BUILD_DIR] [MIB]   (default: build/debug, 40; not a test)
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/debug}
target_mib=${2:-40}
cmake --build "$build" --target upfw-pack >/dev/null

work=$(mktemp -d)
[ -n "${BENCH_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
mkdir "$work/old" "$work/new"

# The files: the first in name order up to the size asked for.
find /usr/share -xdev -type f -size -1024k -readable 2>/dev/null | LC_ALL=C sort |
    awk -v limit=$((target_mib * 1048576)) '{ print }' >"$work/all"
total=0
: >"$work/list"
while IFS= read -r f; do
    size=$(stat -c %s "$f")
    [ $((total + size)) -le $((target_mib * 1048576)) ] || break
    total=$((total + size))
    printf '%s\n' "$f" >>"$work/list"
done <"$work/all"
(cd / && sed 's|^/||' "$work/list" | cpio -pdm --quiet "$work/old")
cp -a "$work/old/." "$work/new/"

# Runs of 40 files rewritten in their middle, 20 added (the next files of the list), 14
# removed.
n=0
while IFS= read -r f; do
    n=$((n + 1))
    file=$work/new${f}
    size=$(stat -c %s "$file")
    if [ $((n / 40 % 30)) -eq 0 ] && [ "$size" -gt 64 ]; then
        printf 'patched %08d' "$n" | dd of="$file" bs=1 seek=$((size / 2)) conv=notrunc 2>/dev/null
    elif [ $((n % 500)) -eq 7 ]; then
        rm -f "$file"
    fi
done <"$work/list"
tail -n +$(($(wc -l <"$work/list") + 1)) "$work/all" | head -n 20 | sed 's|^/||' |
    (cd / && cpio -pdm --quiet "$work/new")

squash() {
    mksquashfs "$1" "$2" -comp xz -noappend -no-progress -quiet -all-root -mkfs-time 0 \
        -all-time 0 -processors 4 >/dev/null
}
squash "$work/old" "$work/fs.old"
squash "$work/new" "$work/fs.new"

# The kernel: 4 MiB of text, xz-compressed, one line changed.
head -c 4194304 "$work/fs.old" | od -An -tx1 -v | head -c 4194304 >"$work/ker.txt"
xz -9 -c "$work/ker.txt" >"$work/ker.old"
sed -i '1000s/.*/a changed line/' "$work/ker.txt"
xz -9 -c "$work/ker.txt" >"$work/ker.new"

pack() {
    "$build/tools/upfw-pack" --ker "$work/ker.$1" --ker-version "$2" --ker-date 2024/2/1 \
        --fs "$work/fs.$1" --fs-version "$2" --fs-date 2024/2/1 -o "$work/$1.img" >/dev/null
}
pack old 43.7.0.80
pack new 43.7.0.81
start=$(date +%s.%N)
"$build/tools/upfw-pack" delta "$work/old.img" "$work/new.img" -o "$work/delta.img" >"$work/carried"
end=$(date +%s.%N)

full=$(stat -c %s "$work/new.img")
delta=$(stat -c %s "$work/delta.img")
files=$(wc -l <"$work/list")
echo "pair: $files files of /usr/share, $((total / 1048576)) MiB; file systems of $(stat -c %s "$work/fs.old") and $(stat -c %s "$work/fs.new") bytes (xz squashfs)"
sed 's/^/  /' "$work/carried"
awk -v f="$full" -v d="$delta" -v t0="$start" -v t1="$end" 'BEGIN {
    printf "full image %d bytes, delta image %d bytes: %.1f%% (%.1f times less to send); made in %.1f s\n",
           f, d, 100 * d / f, f / d, t1 - t0
}'

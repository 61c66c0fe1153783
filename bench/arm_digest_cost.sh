#!/bin/sh
# Instructions per byte of the signed images' component digest (SHA-256) and of the CRC-32
# on the camera's processor: a small static ARM program digests N bytes under user-mode qemu,
# which in single-step mode runs one instruction per translation block and logs every block it executes, so
# the log's lines count the instructions. The count of a run over 0 bytes is subtracted.
#
# Usage: bench/arm_digest_cost.sh [BYTES]   (default 65536; needs the arm preset's
#        libsodium, which scripts/test.sh provides in build/cache/armhf)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
bytes=${1:-65536}
sodium=$here/build/cache/armhf/usr
[ -f "$sodium/lib/arm-linux-gnueabihf/libsodium.a" ] || sodium=/usr
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
arm-linux-gnueabihf-g++ -std=c++20 -Os -D_FILE_OFFSET_BITS=64 -mcpu=cortex-a7 -mfpu=neon-vfpv4 -mfloat-abi=hard \
    -static -I"$here/src" -I"$sodium/include" "$here/bench/arm_digest_cost.cpp" \
    "$here/src/common/crc32.cpp" "$sodium/lib/arm-linux-gnueabihf/libsodium.a" \
    -o "$work/cost"

count() {
    qemu-arm-static -cpu cortex-a7 -singlestep -d exec,nochain -D "$work/log" \
        "$work/cost" "$1" "$2" || true
    grep -c '^Trace' "$work/log"
}

for digest in digest crc32; do
    base=$(count "$digest" 0)
    full=$(count "$digest" "$bytes")
    awk -v d="$digest" -v b="$base" -v f="$full" -v n="$bytes" \
        'BEGIN { printf "%-7s %.2f instructions per byte (%d instructions for %d bytes)\n", d, (f - b) / n, f - b, n }'
done

#!/bin/bash
# Real-kernel test: the release `update` against the Linux MTD driver and the kernel's
# NAND simulator in a virtual machine, and the same scenarios on the simulated camera.
#
# Usage: run.sh [--arch x86|arm] [--update EXE --probe EXE] [--host-build DIR] [--out DIR]
#               [--update-sim EXE --camera-sim EXE --upfw-pack EXE --probe-sim EXE]
#               [--cache DIR] [--update-build DIR]
#               [--scenarios "NAME..."] [--nandsim "PARAM=VALUE..."]
#
# --arch x86 (the default) runs a static x86_64 build of the camera's platform, built
# here from this source tree in --update-build (default build/vm/update-static); --arch
# arm runs the camera's own binary and the probe built with it (--update, --probe:
# build/arm/update and build/arm/tests/vm-probe) on the armhf kernel of qemu's virt board
# with a Cortex-A7. The host tools come from the options, or are built in the host build
# folder (default build/vm, configured here when it is the default; a --host-build that
# is not configured skips the test). The machine's kernel and busybox come from the
# cache that tests/vm/fetch.sh fills: UPDATE_VM_CACHE, else --cache (the build's), else
# build/vm/cache. This script installs and downloads nothing: when the cache or a host
# command is missing it prints "SKIP: " and the reason and exits with 77. Each scenario
# boots a machine of its own; the machines run side by side. Each check is reported as
# one PASS or FAIL line, then a summary line; the exit status is 0 only when every check
# passed. --scenarios runs others than scenario.sh's VM_SCENARIOS (bench/vm_update.sh
# runs its bench scenario); --nandsim adds parameters to the NAND simulator's (do_delays=1).
set -euo pipefail

SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
VM_DIR="$SRC/tests/vm"
CACHE=""
HOST_BUILD="$SRC/build/vm" HOST_BUILD_GIVEN=""
VM_UPDATE_BUILD="$SRC/build/vm/update-static"
OUT=""
ARCH=x86
UPDATE="" PROBE="" SCENARIOS="" VM_NANDSIM_EXTRA=""
UPDATE_SIM="" CAMERA_SIM="" UPFW_PACK="" PROBE_SIM=""

note() { echo "vm: $*"; }
die() {
    echo "vm: error: $*" >&2
    exit 2
}
# What the test needs is missing: it did not run.
vm_skip() {
    echo "SKIP: $*"
    exit 77
}

while [ $# -gt 0 ]; do
    case $1 in
        --arch) ARCH=$2 ;;
        --update) UPDATE=$2 ;;
        --probe) PROBE=$2 ;;
        --scenarios) SCENARIOS=$2 ;;
        --nandsim) VM_NANDSIM_EXTRA=$2 ;;
        --host-build) HOST_BUILD=$2 HOST_BUILD_GIVEN=1 ;;
        --cache) CACHE=$2 ;;
        --update-build) VM_UPDATE_BUILD=$2 ;;
        --out) OUT=$2 ;;
        --update-sim) UPDATE_SIM=$2 ;;
        --camera-sim) CAMERA_SIM=$2 ;;
        --upfw-pack) UPFW_PACK=$2 ;;
        --probe-sim) PROBE_SIM=$2 ;;
        *) die "unknown argument $1" ;;
    esac
    shift 2 || die "$1 needs a value"
done
VM_CACHE=${UPDATE_VM_CACHE:-${CACHE:-$SRC/build/vm/cache}}
OUT=${OUT:-$VM_CACHE/../run-$ARCH}

# shellcheck source=prepare.sh
. "$VM_DIR/prepare.sh"
vm_select_arch "$ARCH"
# shellcheck source=layout.sh
. "$VM_DIR/layout.sh"
# shellcheck source=scenario.sh
. "$VM_DIR/scenario.sh"
# shellcheck source=sim_scenario.sh
. "$VM_DIR/sim_scenario.sh"
# shellcheck source=checks.sh
. "$VM_DIR/checks.sh"

host_tools() {
    if [ -z "$UPDATE_SIM$CAMERA_SIM$UPFW_PACK$PROBE_SIM" ]; then
        if [ ! -f "$HOST_BUILD/CMakeCache.txt" ]; then
            [ -z "$HOST_BUILD_GIVEN" ] ||
                vm_skip "no workstation build in $HOST_BUILD for the host tools (cmake --preset debug && cmake --build --preset debug)"
            mkdir -p "$HOST_BUILD"
            cmake -S "$SRC" -B "$HOST_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
                -DUPDATE_WERROR=ON \
                > "$HOST_BUILD/vm-configure.log" 2>&1 ||
                die "configuring $HOST_BUILD failed (see $HOST_BUILD/vm-configure.log)"
        fi
        cmake --build "$HOST_BUILD" --target update-sim camera-sim upfw-pack vm-probe-sim \
            > "$HOST_BUILD/vm-host-tools.log" 2>&1 ||
            die "building the host tools failed (see $HOST_BUILD/vm-host-tools.log)"
        UPDATE_SIM="$HOST_BUILD/sim/update-sim"
        CAMERA_SIM="$HOST_BUILD/sim/camera-sim"
        UPFW_PACK="$HOST_BUILD/tools/upfw-pack"
        PROBE_SIM="$HOST_BUILD/tests/vm-probe-sim"
    fi
    local t
    for t in "$UPDATE_SIM" "$CAMERA_SIM" "$UPFW_PACK" "$PROBE_SIM"; do
        [ -x "$t" ] || die "missing host tool $t"
    done
}

# The components of the two images: random data (kept with the run), sizes that are
# no whole number of pages, so the last page is padded, and long enough to cross the
# bad block of ker2 and fs2. The updater component of image a is the release `update`
# itself, which the scenario extracts with -a and runs with -u.
make_images() {
    local d="$OUT/images"
    mkdir -p "$d"
    head -c 3000 /dev/urandom > "$d/tool-a"
    head -c $((600 * 1024 + 100)) /dev/urandom > "$d/ker-a"
    head -c $((1300 * 1024 + 7)) /dev/urandom > "$d/fs-a"
    head -c 5000 /dev/urandom > "$d/tool-b"
    head -c $((700 * 1024 + 1)) /dev/urandom > "$d/ker-b"
    head -c $((1100 * 1024 + 2047)) /dev/urandom > "$d/fs-b"
    head -c $((64 * 1024)) /dev/urandom > "$d/bld-b"
    "$UPFW_PACK" -o "$d/image-a.bin" --cmd "$VM_UPDATE" --cmd-version 0x00070051 \
        --cmd-date 2024/1/15 --ker "$d/ker-a" --ker-version 0x00070051 --ker-date 2024/1/15 \
        --fs "$d/fs-a" --fs-version 0x00070051 --fs-date 2024/1/15 --tool "$d/tool-a" \
        --tool-version 0x00070051 --tool-date 2024/1/15 > "$d/pack-a.log" 2>&1 ||
        die "upfw-pack of image a failed: $(cat "$d/pack-a.log")"
    # A boot loader built for another memory variant than the installed (none): skipped.
    "$UPFW_PACK" -o "$d/image-b.bin" --bld "$d/bld-b" --bld-version 0x00000205 \
        --bld-date 2024/2/1 --ker "$d/ker-b" --ker-version 0x00070052 --ker-date 2024/2/1 \
        --fs "$d/fs-b" --fs-version 0x00070052 --fs-date 2024/2/1 --tool "$d/tool-b" \
        --tool-version 0x00070052 --tool-date 2024/2/1 > "$d/pack-b.log" 2>&1 ||
        die "upfw-pack of image b failed: $(cat "$d/pack-b.log")"
    # Older than the installed file system: refused by the gate.
    "$UPFW_PACK" -o "$d/image-old.bin" --ker "$d/ker-a" --ker-version 0x00070050 \
        --ker-date 2023/1/1 --fs "$d/fs-a" --fs-version 0x00070050 --fs-date 2023/1/1 \
        > "$d/pack-old.log" 2>&1 || die "upfw-pack of image old failed: $(cat "$d/pack-old.log")"
    if [[ " $VM_SCENARIOS " == *" bench "* ]]; then
        # 40 MiB: kernel and file system the size of their partitions.
        head -c $((8 * 1048576)) /dev/urandom > "$d/ker-big"
        head -c $((32 * 1048576)) /dev/urandom > "$d/fs-big"
        "$UPFW_PACK" -o "$d/image-big.bin" --ker "$d/ker-big" --ker-version 0x00070051 \
            --ker-date 2024/1/15 --fs "$d/fs-big" --fs-version 0x00070051 --fs-date 2024/1/15 \
            > "$d/pack-big.log" 2>&1 || die "upfw-pack of image big failed: $(cat "$d/pack-big.log")"
    fi
    # The wear scenario's camera: an environment with records of slot 1 (CPU code 0x2b)
    # and bootlimit, as camera-sim makes it; images for it, the third signed.
    local env_cam="$OUT/env-camera"
    rm -rf "$env_cam"
    "$CAMERA_SIM" init "$env_cam" --profile full --set bootlimit=3 > "$d/env.log" 2>&1 ||
        die "camera-sim init of the wear camera failed: $(cat "$d/env.log")"
    cp "$env_cam/dev/mtd1" "$d/env-1.bin"
    cp "$env_cam/dev/mtd2" "$d/env-2.bin"
    rm -rf "$env_cam"
    "$UPFW_PACK" keygen "$d/maker" > "$d/keygen.log" 2>&1 ||
        die "upfw-pack keygen failed: $(cat "$d/keygen.log")"
    local w
    for w in a:0x2b070051:2024/1/20 b:0x2b070052:2024/2/1 c:0x2b070053:2024/2/10; do
        local which=${w%%:*} rest=${w#*:} sign=() parts=a
        local version=${rest%%:*} date=${rest#*:}
        [ "$which" = b ] && parts=b
        [ "$which" = c ] && sign=(--sign "$d/maker")
        "$UPFW_PACK" -o "$d/image-w$which.bin" "${sign[@]}" \
            --ker "$d/ker-$parts" --ker-version "$version" --ker-date "$date" \
            --fs "$d/fs-$parts" --fs-version "$version" --fs-date "$date" \
            --tool "$d/tool-$parts" --tool-version "$version" --tool-date "$date" \
            > "$d/pack-w$which.log" 2>&1 ||
            die "upfw-pack of image w$which failed: $(cat "$d/pack-w$which.log")"
    done
    # Image b with one byte of its kernel changed: its CRC no longer matches.
    cp "$d/image-b.bin" "$d/image-damaged.bin"
    printf '\x5a' | dd of="$d/image-damaged.bin" bs=1 seek=$((2048 + 128 * 1024 + 1000)) \
        conv=notrunc status=none
}

# The payload of scenario NAME into DIR: appended to the base initramfs as a second
# archive, so the base stays cached while the tool and the images change.
make_payload() {
    local name=$1 dir=$2 root="$2/payload-root"
    select_bad_blocks "$name"
    select_worn_flash "$name"
    rm -rf "$root"
    mkdir -p "$root/payload" "$root/usr/local/bin"
    install -m 755 "$VM_UPDATE" "$root/usr/local/bin/update"
    install -m 755 "$VM_PROBE" "$root/usr/local/bin/probe"
    cp "$VM_DIR/scenario.sh" "$root/payload/scenario.sh"
    cp "$VM_DIR/guest/payload.sh" "$root/payload/run.sh"
    cp "$OUT"/images/image-*.bin "$OUT"/images/env-*.bin "$OUT"/images/maker.pub "$root/payload/"
    {
        echo "VM_MTDPARTS='$VM_CHIP_NAME:$VM_MTDPARTS_LIST'"
        echo "VM_ID_BYTES='$VM_ID_BYTES'"
        echo "VM_BADBLOCKS='$(vm_chip_bad_blocks)'"
        echo "VM_SCENARIO='$name'"
        if [ "$name" = "$VM_PROBE_SCENARIO" ]; then
            echo "VM_PROBE_MTD='$VM_PROBE_MTD'"
            echo "VM_PROBE_BAD='$VM_PROBE_BAD'"
        fi
        echo "VM_NANDSIM_EXTRA='$VM_NANDSIM_EXTRA $(vm_nandsim_wear)'"
        echo "VM_RESTART_CMDLINE='$(slot_bootargs 2)'"
        echo "VM_RESTART_CMDLINE_1='$(slot_bootargs 1)'"
    } > "$root/payload/vm.conf"
    (cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -1) \
        > "$dir/payload.cpio.gz"
    cat "$VM_BASE" "$dir/payload.cpio.gz" > "$dir/initramfs.cpio.gz"
}

# The machine's qemu command line, without the disks.
qemu_command() {
    case $VM_ARCH in
        x86) echo qemu-system-x86_64 -accel tcg -m 512 -smp 1 ;;
        arm) echo qemu-system-arm -M virt -cpu cortex-a7 -m 512 -smp 1 ;;
    esac
}

# A disk on the machine's bus.
qemu_disk() {
    case $VM_ARCH in
        x86) echo "-drive file=$1,format=raw,if=virtio" ;;
        arm) echo "-drive file=$1,format=raw,if=none,id=$2 -device virtio-blk-device,drive=$2" ;;
    esac
}

# Boots the guest of the scenario in DIR; its console goes to console.log, qemu's exit
# status to qemu.status, the seconds it ran to seconds.
boot_guest() {
    local dir=$1 started=$SECONDS
    truncate -s 0 "$dir/results.img" "$dir/flash.img"
    truncate -s 64M "$dir/results.img"
    truncate -s 128M "$dir/flash.img"
    local status=0
    # shellcheck disable=SC2046
    timeout "${VM_BOOT_TIMEOUT:-600}" $(qemu_command) -nographic -no-reboot \
        -kernel "$VM_VMLINUZ" -initrd "$dir/initramfs.cpio.gz" -append "$VM_KERNEL_CMDLINE" \
        $(qemu_disk "$dir/results.img" results) $(qemu_disk "$dir/flash.img" flash) \
        < /dev/null > "$dir/console.log" 2>&1 || status=$?
    echo "$status" > "$dir/qemu.status"
    echo $((SECONDS - started)) > "$dir/seconds"
}

# The camera binary and probe of the machine: given (arm), or built here (x86).
guest_programs() {
    if [ "$VM_ARCH" = arm ]; then
        VM_UPDATE=$UPDATE VM_PROBE=$PROBE
    else
        VM_UPDATE=${UPDATE:-$VM_UPDATE} VM_PROBE=${PROBE:-$VM_PROBE}
    fi
    local p
    for p in "$VM_UPDATE" "$VM_PROBE"; do
        [ -n "$p" ] || die "--arch $VM_ARCH needs --update and --probe"
        is_static "$p" || die "$p is not a static executable"
    done
}

main() {
    vm_require
    mkdir -p "$VM_CACHE"
    exec 9> "$VM_CACHE/lock"
    flock 9
    local started=$SECONDS name
    VM_SCENARIOS=${SCENARIOS:-$VM_SCENARIOS}
    vm_prepare
    guest_programs
    host_tools
    rm -rf "$OUT"
    mkdir -p "$OUT"
    OUT=$(cd "$OUT" && pwd)
    make_images
    local guests=()
    for name in $VM_SCENARIOS; do
        mkdir -p "$OUT/$name"
        make_payload "$name" "$OUT/$name"
        boot_guest "$OUT/$name" &
        guests+=($!)
    done
    note "prepared in $((SECONDS - started)) s; booting the $VM_ARCH guests ($VM_SCENARIOS)"
    for name in $VM_SCENARIOS; do
        sim_run "$name" "$OUT/$name"
    done
    wait "${guests[@]}"
    for name in $VM_SCENARIOS; do
        note "$name: guest ran $(cat "$OUT/$name/seconds") s (qemu status $(cat "$OUT/$name/qemu.status"))"
        mkdir -p "$OUT/$name/guest"
        tar -xf "$OUT/$name/results.img" -C "$OUT/$name/guest" 2> /dev/null || true
    done
    note "finished in $((SECONDS - started)) s"
    # A check that fails must not end the run: every later check still reports.
    set +e
    for name in $VM_SCENARIOS; do
        run_checks "$name" "$OUT/$name"
    done
    summary
}

main

# The machine both runs use: the chip nandsim simulates, its partitions (the camera's
# full layout, as camera-sim's full profile), the bad blocks, the kernel command line.

# The chip of ID 0xa1: 128 MiB, 2048-byte pages, 64-byte OOB, 128 KiB blocks. The
# partition parser matches the text before the colon against this exact chip name.
VM_CHIP_NAME='NAND 128MiB 1,8V 8-bit'
VM_ID_BYTES=0xec,0xa1,0x00,0x15
VM_BLOCK=131072
VM_PARTS=(uboot env1 env2 ker1 ker2 fs1 fs2 cfg oem rsd lorawanns)
VM_PART_MIB=(1 1 1 8 8 32 32 4 4 4 4)

# Bad blocks, by partition and block within it:
# - env1 block 4, right after the 512 KiB the environment copy uses;
# - ker2 block 2 and fs2 block 1, inside what the first update writes there;
# - rsd block 2, for the driver probe, which may overwrite rsd.
VM_BAD_BLOCKS=(1:4 4:2 6:1 9:2)
VM_PROBE_MTD=9
VM_PROBE_BAD=2

# A running slot 1, as the camera's boot loader would pass it; nothing else in it
# matters to the tool.
VM_KERNEL_CMDLINE='console=ttyS0 panic=-1 ubi.mtd=fs1 root=ubi0:rootfs rw'

VM_MTDPARTS_LIST=$(
    for i in "${!VM_PARTS[@]}"; do
        printf '%s%sm(%s)' "$([ "$i" -gt 0 ] && echo ,)" "${VM_PART_MIB[$i]}" "${VM_PARTS[$i]}"
    done
)

# Byte offset and size of partition N.
part_offset() {
    local i off=0
    for ((i = 0; i < $1; i++)); do
        off=$((off + VM_PART_MIB[i] * 1048576))
    done
    echo $off
}
part_size() { echo $((VM_PART_MIB[$1] * 1048576)); }

# Bad blocks of partition N, block indices within it, comma-separated.
part_bad_blocks() {
    local entry list=""
    for entry in "${VM_BAD_BLOCKS[@]}"; do
        [ "${entry%%:*}" = "$1" ] && list="$list${list:+,}${entry#*:}"
    done
    echo "$list"
}

# nandsim counts bad blocks over the whole chip.
vm_chip_bad_blocks() {
    local entry list=""
    for entry in "${VM_BAD_BLOCKS[@]}"; do
        local n=${entry%%:*} b=${entry#*:}
        list="$list${list:+,}$(($(part_offset "$n") / VM_BLOCK + b))"
    done
    echo "$list"
}

# The boot arguments that the scenario sets, pointed at slot N.
slot_bootargs() { echo "${VM_BOOTARGS/ubi.mtd=fs1/ubi.mtd=fs$1}"; }

# /proc/mtd as the kernel prints it for this layout.
expected_proc_mtd() {
    echo 'dev:    size   erasesize  name'
    local i
    for i in "${!VM_PARTS[@]}"; do
        printf 'mtd%d: %08x %08x "%s"\n' "$i" "$(part_size "$i")" "$VM_BLOCK" "${VM_PARTS[$i]}"
    done
}

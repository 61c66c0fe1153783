# The flash both runs use: the chip nandsim simulates, its partitions (the camera's full
# layout, as camera-sim's full profile), each scenario's bad blocks, the kernel command
# line. Expects VM_CONSOLE, the machine's console (prepare.sh).

# The chip of ID 0xa1: 128 MiB, 2048-byte pages, 64-byte OOB, 128 KiB blocks. The
# partition parser matches the text before the colon against this exact chip name.
VM_CHIP_NAME='NAND 128MiB 1,8V 8-bit'
VM_ID_BYTES=0xec,0xa1,0x00,0x15
VM_BLOCK=131072
VM_PARTS=(uboot env1 env2 ker1 ker2 fs1 fs2 cfg oem rsd lorawanns)
VM_PART_MIB=(1 1 1 8 8 32 32 4 4 4 4)

# Bad blocks of scenario NAME, by partition and block within it, in VM_BAD_BLOCKS.
# update:
# - env1 block 4, right after the 512 KiB range of the environment copy;
# - ker2 block 2 and fs2 block 1, inside what the first update writes there;
# - rsd block 2, for the driver probe, which may overwrite rsd.
# envstart: env1 block 0 and env2 block 0, where the copies start;
# enverase: env1 block 1 and env2 block 3, inside the 512 KiB range each copy's erase
# covers (the copy itself is 256 KiB); bench: none.
select_bad_blocks() {
    case $1 in
        update) VM_BAD_BLOCKS=(1:4 4:2 6:1 9:2) ;;
        envstart) VM_BAD_BLOCKS=(1:0 2:0) ;;
        enverase) VM_BAD_BLOCKS=(1:1 2:3) ;;
        bench) VM_BAD_BLOCKS=() ;;
        wear) VM_BAD_BLOCKS=(6:5) ;;
        *) die "no bad blocks for scenario $1" ;;
    esac
}
# Worn flash of scenario NAME, which fails for good from the first try: erase blocks that
# do not erase (VM_WORN_BLOCKS, partition:block) and pages that do not program
# (VM_WORN_PAGES, partition:page, both within the partition).
# wear: ker2 block 1 and fs2 page 133 (block 2, page 5), inside what its first update
# writes there; nandsim's marker goes into the first page, so the worn page is not one.
select_worn_flash() {
    case $1 in
        wear) VM_WORN_BLOCKS=(4:1) VM_WORN_PAGES=(6:133) ;;
        *) VM_WORN_BLOCKS=() VM_WORN_PAGES=() ;;
    esac
}

# nandsim's parameters for that wear (weakblocks=, weakpages=, numbered over the whole
# chip, each failing after 0 good tries), or nothing.
vm_nandsim_wear() {
    local entry blocks="" pages=""
    for entry in "${VM_WORN_BLOCKS[@]}"; do
        blocks="$blocks${blocks:+,}$(($(part_offset "${entry%%:*}") / VM_BLOCK + ${entry#*:})):0"
    done
    for entry in "${VM_WORN_PAGES[@]}"; do
        pages="$pages${pages:+,}$(($(part_offset "${entry%%:*}") / 2048 + ${entry#*:})):0"
    done
    echo "${blocks:+weakblocks=$blocks}${blocks:+${pages:+ }}${pages:+weakpages=$pages}"
}

# The same wear as the simulated camera's fail= entries of partition N (erase:B,write:P).
part_worn_entries() {
    local entry list=""
    for entry in "${VM_WORN_BLOCKS[@]}"; do
        [ "${entry%%:*}" = "$1" ] && list="$list${list:+,}erase:${entry#*:}"
    done
    for entry in "${VM_WORN_PAGES[@]}"; do
        [ "${entry%%:*}" = "$1" ] && list="$list${list:+,}write:${entry#*:}"
    done
    echo "$list"
}

# The probe runs in the update scenario.
VM_PROBE_SCENARIO=update
VM_PROBE_MTD=9
VM_PROBE_BAD=2

# A running slot 1, as the camera's boot loader would pass it; nothing else in it
# matters to the tool.
VM_KERNEL_CMDLINE="console=$VM_CONSOLE panic=-1 ubi.mtd=fs1 root=ubi0:rootfs rw"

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

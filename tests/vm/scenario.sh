# The scenarios that run both in the virtual machines (against the kernel's MTD driver)
# and on the simulated camera, so that their outputs and flash can be compared. Each
# scenario starts on blank flash with bad blocks of its own (layout.sh), on a machine of
# its own. POSIX sh: the guest has only busybox.
#
# The sourcing script provides:
#   step NAME PROGRAM ARG...  run the tool (PROGRAM "update") or the updater that -a
#                             extracted (PROGRAM "extracted") and keep its stdout,
#                             stderr, status and the flash state after it under NAME;
#                             PROGRAM "streamed PATH" runs the tool with the file at PATH
#                             (camera view) on standard input
#   stage_image WHICH PATH    put upgrade image WHICH (a or b) at PATH (camera view)
#   restart [N]               what a reboot does: the boot loader passes the stored
#                             boot arguments (of slot N, by default 2) to the kernel,
#                             which shows them in /proc/cmdline; the flash keeps its
#                             contents
#   stage_key                 install the maker's public key in /etc/update/keys
# PROGRAM may also be "probe", the driver probe's helpers (--put, --bad).

VM_BOOTARGS='mem=256M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw rootfstype=ubifs init=/linuxrc'
VM_BOOTCMD='nand read 0x42000000 ker1 0x800000; bootm 0x42000000'

VM_SCENARIOS='update envstart enverase wear'

scenario_update() {
    # Blank flash: the load falls back to the default environment, and the first set
    # writes both copies.
    step 01-setters update --bootargs "$VM_BOOTARGS" --bootcmd "$VM_BOOTCMD" -N VM-0001 \
        -D 3 --serverip 10.0.0.1 --eth0_ip 10.0.0.2 --eth0_mask 255.255.255.0 \
        --eth0_gw 10.0.0.254 -E 02:00:00:00:00:01 --pri_file fw.bin --auto_boot 1
    step 02-show update --show
    step 03-version update -v
    stage_image a /dev/shm/updateFM.bin
    step 04-analyse update -a
    # Running slot 1: the update goes to ker2 and fs2, which hold one bad block each.
    step 05-update-to-slot2 extracted -u
    restart
    step 06-show-slot2 update --show
    stage_image b /tmp/image-b.bin
    step 07-update-to-slot1 update -u /tmp/image-b.bin
    step 08-switch-to-slot2 update -S 2
    step 09-show update --show
    # Two refusals, logged: the gate's perror shows what errno the platform left behind.
    stage_image old /tmp/image-old.bin
    step 10-refuse-older-image update -a /tmp/image-old.bin
    stage_image damaged /dev/shm/updateFM.bin
    step 11-update-damaged-image update -u
    # Running slot 2: image b streamed into slot 1 as it arrives, then activated.
    step 12-stream-to-slot1 streamed /tmp/image-b.bin --stream
    step 13-status-pending update --status
    step 14-activate update --activate
    step 15-status update --status
}

# Exit statuses of the steps that must fail; every other step exits with 0.
VM_STEP_STATUS_update='10-refuse-older-image:240 11-update-damaged-image:254'

# Each environment copy's range holds a bad block (layout.sh): in envstart where the
# copy starts, in enverase further into the range, which the copy's erase covers.
env_steps() {
    step 01-setters update --bootargs "$VM_BOOTARGS" -N VM-0001
    step 02-show update --show
    step 03-version update -v
    step 04-set-one update -N VM-0002
}
scenario_envstart() { env_steps; }
scenario_enverase() { env_steps; }

VM_STEP_STATUS_envstart='01-setters:255 04-set-one:255'
# A camera whose NAND wears (layout.sh): ker2 has a block that no longer erases, fs2 a
# page that no longer programs. Its environment, written as a camera leaves the factory,
# holds slot 1's records and bootlimit, so every -u starts a trial. The first update
# marks both blocks bad and goes on; the later ones, into the other slot and back into
# the worn one (signed, with the maker's key installed), skip them. In between, what the
# fleet client runs: --status, --commit, --next-slot.
scenario_wear() {
    step 01-seed-env1 probe --put /dev/mtd1 /payload/env-1.bin
    step 02-seed-env2 probe --put /dev/mtd2 /payload/env-2.bin
    step 03-status update --status
    stage_image wa /dev/shm/updateFM.bin
    step 04-update-over-worn-blocks update -u
    step 05-bad-blocks probe --bad /dev/mtd4 /dev/mtd6
    restart 2
    step 06-status-on-trial update --status
    step 07-commit update --commit
    stage_image wb /tmp/image-wb.bin
    step 08-update-to-slot1 update -u /tmp/image-wb.bin
    restart 1
    step 09-commit update --commit
    stage_key
    stage_image wc /tmp/image-wc.bin
    step 10-signed-update-into-worn-slot update -u /tmp/image-wc.bin
    step 11-next-slot update --next-slot 1
    step 12-status update --status
    step 13-bad-blocks probe --bad /dev/mtd4 /dev/mtd6
}

VM_STEP_STATUS_wear=''

# The benchmark's update (bench/vm_update.sh), run on request only: a 40 MiB image,
# kernel and file system filling ker2 and fs2, on flash without bad blocks.
scenario_bench() {
    step 01-setters update --bootargs "$VM_BOOTARGS" --bootcmd "$VM_BOOTCMD"
    stage_image big /tmp/image-big.bin
    step 02-update update -u /tmp/image-big.bin
}

VM_STEP_STATUS_bench=''
VM_STEP_STATUS_enverase='01-setters:255 04-set-one:255'

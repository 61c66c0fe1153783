# The guest's part of the test, started by /init as /payload/run.sh after the NAND
# simulator is up: the driver probe (in one scenario), then the scenario, each step's
# outputs and flash state kept in /tmp/vm/results for the host.
. /payload/vm.conf
. /payload/scenario.sh

OUT=/tmp/vm/results

if [ -n "$VM_PROBE_MTD" ]; then
    /usr/local/bin/probe "/dev/mtd$VM_PROBE_MTD" "$VM_PROBE_BAD" > $OUT/probe.out 2> $OUT/probe.err
    echo $? > $OUT/probe.status
fi

# The environment's erase block of each copy, the result log, the extracted files and
# the reboot requests, as they stand after a step.
snapshot() {
    dd if=/dev/mtd1 of="$OUT/$1.env1" bs=131072 count=4 2> /dev/null
    dd if=/dev/mtd2 of="$OUT/$1.env2" bs=131072 count=4 2> /dev/null
    [ -f /mnt/nand/upfw.log ] && cp /mnt/nand/upfw.log "$OUT/$1.upfw.log"
    [ -f /mnt/nand/riz2/FYI_config.bin ] && cp /mnt/nand/riz2/FYI_config.bin "$OUT/$1.config"
    if [ -f /dev/shm/update ]; then
        echo "$(stat -c %a /dev/shm/update) $(md5sum < /dev/shm/update | cut -d' ' -f1)" \
            > "$OUT/$1.extracted"
    fi
    [ -f /tmp/vm/reboot-requests ] && cp /tmp/vm/reboot-requests "$OUT/$1.reboots"
    true
}

step() {
    name=$1
    program=$2
    shift 2
    input=/dev/null
    case $program in
        update) program=update ;;
        extracted) program=/dev/shm/update ;;
        probe) program=probe ;;
        streamed) program=update input=$1 && shift ;;
    esac
    echo "VM-STEP $name"
    started=$(cut -d' ' -f1 /proc/uptime)
    "$program" "$@" < "$input" > "$OUT/$name.out" 2> "$OUT/$name.err"
    echo $? > "$OUT/$name.status"
    # The step's wall time, for the benchmark: uptime has hundredths of a second.
    echo "$started $(cut -d' ' -f1 /proc/uptime)" | awk '{ printf "%.2f\n", $2 - $1 }' \
        > "$OUT/$name.seconds"
    snapshot "$name"
}

stage_image() {
    cp "/payload/image-$1.bin" "$2"
}

# The kernel's command line cannot change without a boot, which would lose the
# simulated flash: a file bind-mounted over /proc/cmdline stands in for it.
restart() {
    if [ "${1:-2}" = 1 ]; then
        printf '%s\n' "$VM_RESTART_CMDLINE_1" > /tmp/vm/cmdline
    else
        printf '%s\n' "$VM_RESTART_CMDLINE" > /tmp/vm/cmdline
    fi
    # Once bound, the file stays bound: a later restart only rewrites it.
    grep -q ' /proc/cmdline ' /proc/mounts || mount --bind /tmp/vm/cmdline /proc/cmdline
    cat /proc/cmdline > "$OUT/restart.cmdline"
}

stage_key() {
    mkdir -p /etc/update/keys
    cp /payload/maker.pub /etc/update/keys/maker.pub
}

"scenario_$VM_SCENARIO"
echo finished > "$OUT/scenario.done"

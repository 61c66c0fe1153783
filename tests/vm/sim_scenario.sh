# A scenario on the simulated camera: a camera configured like the guest (full layout,
# blank flash, the same bad blocks, the MDIO window as the machine has it, no product
# EEPROM), the same probe and the same steps through update-sim.
# Its results have the names and forms of the guest's.

# sim_run SCENARIO DIR: the camera in DIR/sim-root, the results in DIR/sim.
sim_run() {
    local root="$2/sim-root" res="$2/sim"
    select_bad_blocks "$1"
    mkdir -p "$res"
    local bad=() entry
    for entry in "${VM_BAD_BLOCKS[@]}"; do
        bad+=(--bad "mtd${entry%%:*}:${entry#*:}")
    done
    "$CAMERA_SIM" init "$root" --profile full --blank "${bad[@]}" > "$res/init.log" 2>&1 ||
        die "camera-sim init failed: $(cat "$res/init.log")"
    # The worn flash that nandsim's weakblocks= and weakpages= give the guest.
    select_worn_flash "$1"
    local n worn
    for n in "${!VM_PARTS[@]}"; do
        worn=$(part_worn_entries "$n")
        [ -z "$worn" ] || echo "fail=$worn" >> "$root/dev/mtd$n.conf"
    done
    mkdir -p "$root/payload"
    cp "$OUT"/images/env-*.bin "$OUT"/images/maker.pub "$root/payload/"
    sed -i "s/^mdio=.*/mdio=$VM_MDIO/" "$root/sim/camera.conf"
    grep -q "^mdio=$VM_MDIO\$" "$root/sim/camera.conf" ||
        echo "mdio=$VM_MDIO" >> "$root/sim/camera.conf"
    rm -f "$root/sim/eeprom.bin"
    printf '%s\n' "$VM_KERNEL_CMDLINE" > "$root/proc/cmdline"
    cp "$root/proc/mtd" "$res/proc-mtd"
    cp "$root/proc/cmdline" "$res/proc-cmdline"

    if [ "$1" = "$VM_PROBE_SCENARIO" ]; then
        UPDATE_SIM_ROOT="$root" "$PROBE_SIM" "/dev/mtd$VM_PROBE_MTD" "$VM_PROBE_BAD" \
            > "$res/probe.out" 2> "$res/probe.err" && echo 0 > "$res/probe.status" ||
            echo $? > "$res/probe.status"
    fi

    SIM_ROOT=$root SIM_RES=$res
    "scenario_$1"
    echo finished > "$res/scenario.done"
}

sim_snapshot() {
    local root=$SIM_ROOT res=$SIM_RES
    head -c 524288 "$root/dev/mtd1" > "$res/$1.env1"
    head -c 524288 "$root/dev/mtd2" > "$res/$1.env2"
    [ -f "$root/mnt/nand/upfw.log" ] && cp "$root/mnt/nand/upfw.log" "$res/$1.upfw.log"
    [ -f "$root/mnt/nand/riz2/FYI_config.bin" ] &&
        cp "$root/mnt/nand/riz2/FYI_config.bin" "$res/$1.config"
    if [ -f "$root/dev/shm/update" ]; then
        echo "$(stat -c %a "$root/dev/shm/update") $(md5sum < "$root/dev/shm/update" |
            cut -d' ' -f1)" > "$res/$1.extracted"
    fi
    # The flash work of the step (bytes read and written, blocks erased per device),
    # for the benchmark.
    [ -f "$root/sim/stats" ] && cp "$root/sim/stats" "$res/$1.stats"
    local n
    n=$(grep -cx reboot "$root/sim/events" 2> /dev/null || true)
    if [ "${n:-0}" -gt 0 ]; then
        local i
        for ((i = 0; i < n; i++)); do echo reboot; done > "$res/$1.reboots"
    fi
    true
}

# The functions scenario.sh calls, for the simulated camera. The updater that -a
# extracts is the camera binary; here update-sim stands in for it.
step() {
    local name=$1 status=0 program=$UPDATE_SIM input=/dev/null
    [ "$2" = probe ] && program=$PROBE_SIM
    if [ "$2" = streamed ]; then
        input=$SIM_ROOT$3
        shift
    fi
    shift 2
    echo "$name" >> "$SIM_RES/steps"
    (cd "$OUT" && UPDATE_SIM_ROOT="$SIM_ROOT" "$program" "$@") \
        < "$input" > "$SIM_RES/$name.out" 2> "$SIM_RES/$name.err" || status=$?
    echo $status > "$SIM_RES/$name.status"
    sim_snapshot "$name"
}

stage_image() {
    cp "$OUT/images/image-$1.bin" "$SIM_ROOT$2"
}

restart() {
    "$CAMERA_SIM" boot "$SIM_ROOT" > "$SIM_RES/restart.boot" 2>&1 || true
    cp "$SIM_ROOT/proc/cmdline" "$SIM_RES/restart.cmdline"
}

stage_key() {
    mkdir -p "$SIM_ROOT/etc/update/keys"
    cp "$OUT/images/maker.pub" "$SIM_ROOT/etc/update/keys/maker.pub"
}

# The checks on what the guests and the simulated cameras left, sourced by run.sh. Each
# check prints one PASS or FAIL line, named after its scenario; `summary` closes with
# the counts.
#
# Expects: OUT, the layout (layout.sh) and the scenarios (scenario.sh). `run_checks NAME
# DIR` checks scenario NAME: the guest's results in DIR/guest/results and its flash in
# DIR/flash.img, the simulator's results in DIR/sim and its camera in DIR/sim-root.

PASSED=0
FAILED=0
SC="" RUN=""
pass() {
    PASSED=$((PASSED + 1))
    echo "PASS $SC/$1${2:+ ($2)}"
}
fail() {
    FAILED=$((FAILED + 1))
    echo "FAIL $SC/$1: $2"
}
# check NAME DETAIL COMMAND...: PASS when COMMAND succeeds, else FAIL with DETAIL.
check() {
    local name=$1 detail=$2
    shift 2
    if "$@"; then pass "$name"; else fail "$name" "$detail"; fi
}

summary() {
    echo "vm: $PASSED passed, $FAILED failed"
    [ "$FAILED" = 0 ] && [ "$PASSED" -gt 0 ]
}

# The guest's and the simulator's results of the same name.
G() { echo "$RUN/guest/results/$1"; }
S() { echo "$RUN/sim/$1"; }

same_file() { [ -f "$1" ] && [ -f "$2" ] && cmp -s "$1" "$2"; }
text_is() { [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; }
short_diff() { diff -u "$1" "$2" 2>&1 | sed -n '3,14p' | sed 's/^/    /'; }

# What differs between the guest's file A and the simulator's file B, labelled LABEL:
# nothing when both are absent or equal; which side has the file; for KIND text, the
# lines; for KIND bytes, the first differing byte.
differs() {
    local kind=$1 label=$2 a=$3 b=$4
    if [ ! -e "$a" ] && [ ! -e "$b" ]; then
        return 0
    elif [ ! -e "$b" ]; then
        echo "  $label: only the guest has it"
    elif [ ! -e "$a" ]; then
        echo "  $label: only the simulator has it"
    elif cmp -s "$a" "$b"; then
        return 0
    elif [ "$kind" = text ]; then
        echo "  $label (guest -, simulator +):"
        short_diff "$a" "$b"
    else
        echo "  $label: $(first_difference "$a" "$b")"
    fi
}

# "byte N: guest 0xGG, simulator 0xSS" (N from 0), or which one ends first.
first_difference() {
    local line
    line=$(cmp -l "$1" "$2" 2>&1 | head -n 1)
    if [[ $line =~ ^\ *([0-9]+)\ +([0-7]+)\ +([0-7]+)$ ]]; then
        printf 'byte %d: guest 0x%02x, simulator 0x%02x\n' $((BASH_REMATCH[1] - 1)) \
            $((8#${BASH_REMATCH[2]})) $((8#${BASH_REMATCH[3]}))
    else
        echo "same bytes, but $(stat -c %s "$1") bytes on the guest," \
            "$(stat -c %s "$2") on the simulator"
    fi
}

# A file of N bytes 0xFF, as erased flash.
ff_file() { head -c "$1" /dev/zero | tr '\0' '\377' > "$2"; }

# The partition N as the writer leaves it with COMPONENT: the component over the good
# blocks in order from the start, the rest erased.
laid_out() {
    local n=$1 component=$2 out=$3
    local size bad blocks used b k=0
    size=$(part_size "$n")
    bad=",$(part_bad_blocks "$n"),"
    blocks=$((size / VM_BLOCK))
    used=$((($(stat -c %s "$component") + VM_BLOCK - 1) / VM_BLOCK))
    ff_file "$size" "$out"
    for ((b = 0; b < blocks && k < used; b++)); do
        [[ $bad == *",$b,"* ]] && continue
        dd if="$component" of="$out" bs="$VM_BLOCK" skip=$k seek=$b count=1 conv=notrunc \
            status=none
        k=$((k + 1))
    done
}

# Partition N of the guest's flash dump.
guest_partition() {
    dd if="$RUN/flash.img" of="$2" bs=1M skip=$(($(part_offset "$1") / 1048576)) \
        count="${VM_PART_MIB[$1]}" status=none
}

# Runs camera-sim CMD (env or boot) on a camera whose environment partitions hold the
# two given files. Both kernel partitions of that camera start with a written page, so
# that the boot judges the environment alone.
camera_sim_on() {
    local cmd=$1 env1=$2 env2=$3 root="$OUT/scratch" mtd
    if [ ! -d "$root" ]; then
        "$CAMERA_SIM" init "$root" --profile full --blank > /dev/null 2>&1 || return 1
        for mtd in 3 4; do
            head -c 2048 /dev/zero | dd of="$root/dev/mtd$mtd" conv=notrunc status=none
        done
    fi
    cp "$env1" "$root/dev/mtd1"
    cp "$env2" "$root/dev/mtd2"
    "$CAMERA_SIM" "$cmd" "$root" 2>&1
}

# The machine powered off by itself after writing its results, and the payload ran to
# its end.
check_guest_boot() {
    if text_is "$RUN/qemu.status" 0 && text_is "$(G payload.status)" 0 &&
        grep -q '^VM-MARK results written' "$RUN/console.log"; then
        pass vm.boot "$(grep -c . "$RUN/console.log") console lines, $(cat "$RUN/seconds") s"
    else
        fail vm.boot "qemu status $(cat "$RUN/qemu.status"), payload status $(cat "$(G payload.status)" 2> /dev/null), console ends:
$(tail -n 15 "$RUN/console.log" | sed 's/^/    /')"
    fi
    expected_proc_mtd > "$RUN/expected-proc-mtd"
    check vm.proc_mtd "the kernel's table differs from the layout:
$(short_diff "$RUN/expected-proc-mtd" "$(G proc-mtd)")" same_file "$RUN/expected-proc-mtd" "$(G proc-mtd)"
    check vm.proc_cmdline "got '$(cat "$(G proc-cmdline)" 2> /dev/null)'" \
        text_is "$(G proc-cmdline)" "$VM_KERNEL_CMDLINE"
    check sim.proc_mtd_as_kernel "camera-sim's /proc/mtd differs from the kernel's:
$(short_diff "$(G proc-mtd)" "$(S proc-mtd)")" same_file "$(G proc-mtd)" "$(S proc-mtd)"
    check vm.scenario_complete "the guest did not finish the scenario" test -f "$(G scenario.done)"
}

# The value a probe printed for check NAME.
probe_value() { sed -n "s/^$2 //p" "$1" 2> /dev/null | head -n 1; }

# Each probe line against driver_rules.txt: the driver must still answer as recorded,
# and the simulator as recorded (the same, or its documented difference).
check_probe() {
    check probe.runs "guest $(cat "$(G probe.status)" 2> /dev/null), simulator $(cat "$(S probe.status)" 2> /dev/null)" \
        eval 'text_is "$(G probe.status)" 0 && text_is "$(S probe.status)" 0'
    # Without both outputs every rule below fails as unanswered.
    check probe.output "probe output: guest $(wc -l < "$(G probe.out)" 2> /dev/null || echo missing) lines, simulator $(wc -l < "$(S probe.out)" 2> /dev/null || echo missing) lines" \
        eval '[ -s "$(G probe.out)" ] && [ -s "$(S probe.out)" ]'
    local name driver sim why got_driver got_sim known=" "
    while IFS='|' read -r name driver sim why; do
        [[ -z $name || $name == \#* ]] && continue
        if [[ $name == *@* ]]; then
            [ "${name#*@}" = "$VM_ARCH" ] || continue
            name=${name%@*}
        fi
        known="$known$name "
        [ "$sim" = "=" ] && sim=$driver
        got_driver=$(probe_value "$(G probe.out)" "$name")
        got_sim=$(probe_value "$(S probe.out)" "$name")
        if [ "$got_driver" != "$driver" ]; then
            fail "rule.$name" "the driver answered '$got_driver', recorded '$driver'"
        elif [ "$got_sim" != "$sim" ]; then
            fail "rule.$name" "the simulator answered '$got_sim', expected '$sim'"
        else
            pass "rule.$name" "$([ "$sim" != "$driver" ] && echo "simulator differs: $why")"
        fi
    done < "$VM_DIR/driver_rules.txt"
    local line
    while read -r line; do
        [[ $known == *" ${line%% *} "* ]] ||
            fail "rule.${line%% *}" "probe line not in driver_rules.txt: $line"
    done < <(cat "$(G probe.out)" "$(S probe.out)" 2> /dev/null | sort -u)
}

# The step names of the scenario, in order, as the simulated camera ran them: a step
# the guest missed shows up as results only the simulator has.
scenario_steps() { cat "$(S steps)"; }

# The differential: each step's status, stdout, stderr, environment blocks and files on
# the guest and on the simulated camera, byte for byte, one result per step naming what
# differs.
check_steps() {
    local step f want statuses
    statuses=VM_STEP_STATUS_$SC
    check sim.steps_ran "the simulated camera ran no step" test -s "$(S steps)"
    for step in $(scenario_steps); do
        want=$(tr ' ' '\n' <<< "${!statuses}" | sed -n "s/^$step://p")
        check "step.$step" "status $(cat "$(G "$step.status")" 2> /dev/null), not ${want:-0}; stderr:
$(sed 's/^/    /' "$(G "$step.err")" 2> /dev/null | head -n 10)" text_is "$(G "$step.status")" "${want:-0}"

        local differ=""
        differ=$(
            differs text status "$(G "$step.status")" "$(S "$step.status")"
            differs text stdout "$(G "$step.out")" "$(S "$step.out")"
            differs text stderr "$(G "$step.err")" "$(S "$step.err")"
            for f in env1 env2 upfw.log config; do
                differs bytes "$f" "$(G "$step.$f")" "$(S "$step.$f")"
            done
            differs text "extracted updater (mode, md5)" "$(G "$step.extracted")" "$(S "$step.extracted")"
            differs text "reboot requests" "$(G "$step.reboots")" "$(S "$step.reboots")"
        )
        if [ -z "$differ" ]; then pass "diff.$step"; else fail "diff.$step" "
$differ"; fi
    done
    [ "$SC" = update ] || return 0
    check diff.restart.cmdline "guest '$(cat "$(G restart.cmdline)" 2> /dev/null)', simulator '$(cat "$(S restart.cmdline)" 2> /dev/null)'" \
        same_file "$(G restart.cmdline)" "$(S restart.cmdline)"
}

padded() { echo $((($(stat -c %s "$1") + 2047) / 2048 * 2048)); }
# A component as the image holds it: padded with 0xFF to whole pages.
as_in_image() {
    cp "$1" "$2"
    head -c $(($(padded "$1") - $(stat -c %s "$1"))) /dev/zero | tr '\0' '\377' >> "$2"
}
record() {
    printf '%s=name:%s\tver:%s\tsize:%s\tdate:%s ' "$1" "$1" "$2" "$(padded "$3")" "$4"
}

# What the guest's run did, judged on its own: the environment as the boot loader sees
# it (camera-sim on the guest's copies), the extracted files, the result log.
check_guest_results() {
    local img="$OUT/images" env
    env=$(camera_sim_on env "$(G 01-setters.env1)" "$(G 01-setters.env2)")
    local want missing=""
    for want in "bootargs=$VM_BOOTARGS" \
        "bootcmd=$VM_BOOTCMD" sn=VM-0001 bootdelay=3 serverip=10.0.0.1 ipaddr=10.0.0.2 \
        netmask=255.255.255.0 gateway=10.0.0.254 ethaddr=02:00:00:00:00:01 bootfile=fw.bin; do
        grep -qxF -- "$want" <<< "$env" || missing="$missing [$want]"
    done
    [ "$(grep -c '^copy[12]: crc good' <<< "$env")" = 2 ] || missing="$missing [both copies good]"
    check guest.setters.environment "missing$missing in:
$(sed 's/^/    /' <<< "$env")" test -z "$missing"

    # The updater must come out whole and executable; the tool makes it 755 rather than
    # world-writable.
    local updater
    as_in_image "$VM_UPDATE" "$OUT/updater.padded"
    updater=$(md5sum < "$OUT/updater.padded" | cut -d' ' -f1)
    check guest.analyse.extracted "got '$(cat "$(G 04-analyse.extracted)" 2> /dev/null)'" \
        eval 'text_is "$(G 04-analyse.extracted)" "755 $updater" ||
              text_is "$(G 04-analyse.extracted)" "777 $updater"'

    local step slot
    # The stream installs image b into slot 1 again without a switch; the activation
    # switches.
    for step in 05-update-to-slot2:2:a 07-update-to-slot1:1:b 08-switch-to-slot2:2:b \
        12-stream-to-slot1:2:b 14-activate:1:b; do
        slot=$(cut -d: -f2 <<< "$step")
        local which=${step##*:}
        step=${step%%:*}
        local boot
        boot=$(camera_sim_on boot "$(G "$step.env1")" "$(G "$step.env2")")
        check "guest.$step.boots_slot$slot" "$boot" \
            test "$boot" = "boot: kernel ker$slot rootfs fs$slot"
        check "guest.$step.result_log" "no 'update success!' in the result log" \
            grep -qa 'update success!' "$(G "$step.upfw.log")"
        as_in_image "$img/tool-$which" "$OUT/tool-$which.padded"
        check "guest.$step.config" "FYI_config.bin is not the tool component of image $which" \
            cmp -s "$(G "$step.config")" "$OUT/tool-$which.padded"
    done
    check guest.restart.cmdline "got '$(cat "$(G restart.cmdline)" 2> /dev/null)'" \
        text_is "$(G restart.cmdline)" "$(slot_bootargs 2)"
    check guest.update-to-slot1.log_existed "no 'Has update, update again!' on stderr" \
        grep -q 'Has update, update again!' "$(G 07-update-to-slot1.err)"
    check guest.switch.reboot_requested "reboot requests: $(wc -l < "$(G 08-switch-to-slot2.reboots)" 2> /dev/null)" \
        text_is "$(G 08-switch-to-slot2.reboots)" reboot
    check guest.switch.announced "stdout: $(cat "$(G 08-switch-to-slot2.out)")" \
        text_is "$(G 08-switch-to-slot2.out)" "$(printf '\tFilesys will switch to fs2 after reboot!')"

    guest_partition 1 "$RUN/final-env1"
    guest_partition 2 "$RUN/final-env2"
    env=$(camera_sim_on env "$RUN/final-env1" "$RUN/final-env2")
    echo "$env" > "$RUN/final-environment"
    missing=""
    check guest.stream.pending "no pending_slot=1 in: $(cat "$(G 13-status-pending.out)")" \
        grep -qx 'pending_slot=1' "$(G 13-status-pending.out)"
    for want in "copy1: crc good" "copy2: crc good" "bootargs=$(slot_bootargs 1)" \
        "bootcmd=$VM_BOOTCMD" \
        "$(record ker2 0x00070051 "$img/ker-a" 0x07e8010f)" \
        "$(record fs2 0x00070051 "$img/fs-a" 0x07e8010f)" \
        "$(record ker1 0x00070052 "$img/ker-b" 0x07e80201)" \
        "$(record fs1 0x00070052 "$img/fs-b" 0x07e80201)"; do
        grep -qF -- "$want" <<< "$env" || missing="$missing [$want]"
    done
    check guest.final.environment "missing$missing in:
$(sed 's/^/    /' <<< "$env")" test -z "$missing"
}

# The final flash of the update scenario, partition by partition, against what the
# scenario must leave.
check_final_flash() {
    local img="$OUT/images" i name want
    for i in "${!VM_PARTS[@]}"; do
        name=${VM_PARTS[$i]}
        want="$RUN/flash/$name.expected"
        case $name in
            ker2) laid_out "$i" "$img/ker-a" "$want" ;;
            fs2) laid_out "$i" "$img/fs-a" "$want" ;;
            ker1) laid_out "$i" "$img/ker-b" "$want" ;;
            fs1) laid_out "$i" "$img/fs-b" "$want" ;;
            env1 | env2)
                ff_file "$(part_size "$i")" "$want"
                dd if="$(G "$(scenario_steps | tail -n 1).$name")" of="$want" conv=notrunc \
                    status=none
                ;;
            rsd) continue ;;
            *) ff_file "$(part_size "$i")" "$want" ;;
        esac
        check "flash.$name" "$(first_difference "$want" "$RUN/flash/$name.guest")" \
            cmp -s "$want" "$RUN/flash/$name.guest"
    done
}

# The final flash of the guest against the simulated camera's, partition by partition.
check_flash_differential() {
    local i name g s
    mkdir -p "$RUN/flash"
    for i in "${!VM_PARTS[@]}"; do
        name=${VM_PARTS[$i]}
        g="$RUN/flash/$name.guest"
        s="$RUN/sim-root/dev/mtd$i"
        guest_partition "$i" "$g"
        if [ "$SC" = "$VM_PROBE_SCENARIO" ] && [ "$i" = "$VM_PROBE_MTD" ]; then
            # The driver lets the probe program the bad block; the simulator refuses.
            ff_file "$VM_BLOCK" "$RUN/flash/ff-block"
            cp "$g" "$g.masked"
            cp "$s" "$RUN/flash/$name.sim.masked"
            g="$g.masked" s="$RUN/flash/$name.sim.masked"
            dd if="$RUN/flash/ff-block" of="$g" bs="$VM_BLOCK" seek="$VM_PROBE_BAD" conv=notrunc status=none
            dd if="$RUN/flash/ff-block" of="$s" bs="$VM_BLOCK" seek="$VM_PROBE_BAD" conv=notrunc status=none
        fi
        check "diff.flash.$name" "$(first_difference "$g" "$s")" cmp -s "$g" "$s"
    done
}

# The comparison of the device rules, for the record.
print_rule_table() {
    echo "vm: driver rules (probe check | driver | simulator):"
    local name driver sim why
    while IFS='|' read -r name driver sim why; do
        [[ -z $name || $name == \#* ]] && continue
        if [[ $name == *@* ]]; then
            [ "${name#*@}" = "$VM_ARCH" ] || continue
            name=${name%@*}
        fi
        if [ "$sim" = "=" ]; then
            printf '    %-34s %s | same\n' "$name" "$driver"
        else
            printf '    %-34s %s | %s: %s\n' "$name" "$driver" "$sim" "$why"
        fi
    done < "$VM_DIR/driver_rules.txt"
}

# What the wear scenario's guest did, judged on its own: the driver marked the worn
# blocks bad and reports them so (MEMGETBADBLOCK), the update over them and every later
# one succeeded, and each update left the environment booting its slot.
check_wear_results() {
    local want
    want=$(printf '/dev/mtd4: bad blocks 1\n/dev/mtd6: bad blocks 2,5')
    check guest.05-bad-blocks "got '$(cat "$(G 05-bad-blocks.out)" 2> /dev/null)'" \
        text_is "$(G 05-bad-blocks.out)" "$want"
    check guest.13-bad-blocks "got '$(cat "$(G 13-bad-blocks.out)" 2> /dev/null)'" \
        text_is "$(G 13-bad-blocks.out)" "$want"
    check guest.04.marked "stderr:
$(sed 's/^/    /' "$(G 04-update-over-worn-blocks.err)" 2> /dev/null)" eval \
        'grep -qx "Block at 20000 does not erase: marked bad" "$(G 04-update-over-worn-blocks.err)" &&
         grep -qx "Page at 42800 does not program: block at 40000 marked bad" "$(G 04-update-over-worn-blocks.err)"'
    local step slot boot
    for step in 04-update-over-worn-blocks:2 08-update-to-slot1:1 10-signed-update-into-worn-slot:2 \
        11-next-slot:1; do
        slot=${step##*:} step=${step%%:*}
        boot=$(camera_sim_on boot "$(G "$step.env1")" "$(G "$step.env2")")
        check "guest.$step.boots_slot$slot" "$boot" test "$boot" = "boot: kernel ker$slot rootfs fs$slot"
    done
    for step in 08-update-to-slot1 10-signed-update-into-worn-slot; do
        check "guest.$step.marks_nothing" "stderr: $(grep 'marked bad' "$(G "$step.err")")" \
            eval '! grep -q "marked bad" "$(G "$step.err")"'
    done
    check guest.10.signed "no signature line on stdout" \
        grep -q '^Signature of /tmp/image-wc.bin verified' "$(G 10-signed-update-into-worn-slot.out)"
}

# The checks of scenario NAME, whose runs are in DIR.
run_checks() {
    SC=$1 RUN=$2
    select_bad_blocks "$SC"
    check_guest_boot
    [ "$SC" = "$VM_PROBE_SCENARIO" ] && check_probe
    check_steps
    check_flash_differential
    if [ "$SC" = update ]; then
        check_guest_results
        check_final_flash
        print_rule_table
    fi
    [ "$SC" = wear ] && check_wear_results
    true
}

# The checks on what the guest and the simulated camera left, sourced by run.sh. Each
# check prints one PASS or FAIL line; `summary` closes with the counts.
#
# Expects: OUT (guest results in $OUT/guest/results, the simulator's in $OUT/sim, its
# camera in $OUT/sim-root), the layout (layout.sh) and the scenario (scenario.sh).

PASSED=0
FAILED=0
pass() {
    PASSED=$((PASSED + 1))
    echo "PASS $1${2:+ ($2)}"
}
fail() {
    FAILED=$((FAILED + 1))
    echo "FAIL $1: $2"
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
G() { echo "$OUT/guest/results/$1"; }
S() { echo "$OUT/sim/$1"; }

same_file() { [ -f "$1" ] && [ -f "$2" ] && cmp -s "$1" "$2"; }
# Both absent, or both present and equal.
same_presence() { { [ ! -e "$1" ] && [ ! -e "$2" ]; } || same_file "$1" "$2"; }
text_is() { [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; }
short_diff() { diff -u "$1" "$2" 2>&1 | sed -n '3,14p' | sed 's/^/    /'; }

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
    dd if="$OUT/flash.img" of="$2" bs=1M skip=$(($(part_offset "$1") / 1048576)) \
        count="${VM_PART_MIB[$1]}" status=none
}

# Runs camera-sim CMD (env or boot) on a camera whose environment partitions hold the
# two given files.
camera_sim_on() {
    local cmd=$1 env1=$2 env2=$3 root="$OUT/scratch"
    if [ ! -d "$root" ]; then
        "$CAMERA_SIM" init "$root" --profile full --blank > /dev/null 2>&1 || return 1
    fi
    cp "$env1" "$root/dev/mtd1"
    cp "$env2" "$root/dev/mtd2"
    "$CAMERA_SIM" "$cmd" "$root" 2>&1
}

check_guest_boot() {
    if text_is "$OUT/qemu.status" 1 && grep -q '^VM-MARK results written' "$OUT/console.log"; then
        pass vm.boot "$(grep -c . "$OUT/console.log") console lines"
    else
        fail vm.boot "qemu status $(cat "$OUT/qemu.status"), console ends:
$(tail -n 15 "$OUT/console.log" | sed 's/^/    /')"
    fi
    expected_proc_mtd > "$OUT/expected-proc-mtd"
    check vm.proc_mtd "the kernel's table differs from the layout:
$(short_diff "$OUT/expected-proc-mtd" "$(G proc-mtd)")" same_file "$OUT/expected-proc-mtd" "$(G proc-mtd)"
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
    check probe.runs "guest $(cat "$(G probe.status)" 2> /dev/null), simulator $(cat "$(S probe.status)")" \
        eval 'text_is "$(G probe.status)" 0 && text_is "$(S probe.status)" 0'
    [ -f "$(G probe.out)" ] && [ -f "$(S probe.out)" ] || return 0
    local name driver sim why got_driver got_sim known=" "
    while IFS='|' read -r name driver sim why; do
        [[ -z $name || $name == \#* ]] && continue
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

# The step names, in scenario order.
scenario_steps() { sed -n 's/^ *step \([^ ]*\) .*/\1/p' "$VM_DIR/scenario.sh"; }

# stderr may differ only in the system's error descriptions after perror's ": ".
without_error_texts() {
    sed -E 's/: (Success|No such file or directory|Input\/output error|Invalid argument|Operation not permitted|Permission denied|Inappropriate ioctl for device|No space left on device|Bad file descriptor|Unknown error [0-9]+)$/: <error>/' "$1"
}

# The differential: each step's status, stdout, stderr, environment blocks and files on
# the guest and on the simulated camera, one result per step naming what differs.
check_steps() {
    local step f want
    for step in $(scenario_steps); do
        want=$(tr ' ' '\n' <<< "$VM_STEP_STATUS" | sed -n "s/^$step://p")
        check "step.$step" "status $(cat "$(G "$step.status")" 2> /dev/null), not ${want:-0}; stderr:
$(sed 's/^/    /' "$(G "$step.err")" 2> /dev/null | head -n 10)" text_is "$(G "$step.status")" "${want:-0}"

        local differ="" note=""
        same_file "$(G "$step.status")" "$(S "$step.status")" ||
            differ="$differ
  status: guest $(cat "$(G "$step.status")" 2> /dev/null), simulator $(cat "$(S "$step.status")" 2> /dev/null)"
        same_file "$(G "$step.out")" "$(S "$step.out")" ||
            differ="$differ
  stdout:
$(short_diff "$(G "$step.out")" "$(S "$step.out")")"
        if ! same_file "$(G "$step.err")" "$(S "$step.err")"; then
            if [ -f "$(G "$step.err")" ] && [ -f "$(S "$step.err")" ] &&
                [ "$(without_error_texts "$(G "$step.err")")" = "$(without_error_texts "$(S "$step.err")")" ]; then
                note="stderr differs only in system error texts"
            else
                differ="$differ
  stderr:
$(short_diff "$(G "$step.err")" "$(S "$step.err")")"
            fi
        fi
        for f in env1 env2; do
            same_file "$(G "$step.$f")" "$(S "$step.$f")" ||
                differ="$differ
  $f: $(cmp "$(G "$step.$f")" "$(S "$step.$f")" 2>&1 | head -n 1)"
        done
        for f in upfw.log config extracted reboots; do
            same_presence "$(G "$step.$f")" "$(S "$step.$f")" || differ="$differ
  $f differs"
        done
        if [ -z "$differ" ]; then pass "diff.$step" "$note"; else fail "diff.$step" "$differ"; fi
    done
    check diff.restart.cmdline "guest '$(cat "$(G restart.cmdline)" 2> /dev/null)', simulator '$(cat "$(S restart.cmdline)")'" \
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
    for step in 05-update-to-slot2:2:a 07-update-to-slot1:1:b 08-switch-to-slot2:2:b; do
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

    guest_partition 1 "$OUT/final-env1"
    guest_partition 2 "$OUT/final-env2"
    env=$(camera_sim_on env "$OUT/final-env1" "$OUT/final-env2")
    echo "$env" > "$OUT/final-environment"
    missing=""
    for want in "copy1: crc good" "copy2: crc good" "bootargs=$(slot_bootargs 2)" \
        "bootcmd=${VM_BOOTCMD/ker1/ker2}" \
        "$(record ker2 0x00070051 "$img/ker-a" 0x07e8010f)" \
        "$(record fs2 0x00070051 "$img/fs-a" 0x07e8010f)" \
        "$(record ker1 0x00070052 "$img/ker-b" 0x07e80201)" \
        "$(record fs1 0x00070052 "$img/fs-b" 0x07e80201)"; do
        grep -qF -- "$want" <<< "$env" || missing="$missing [$want]"
    done
    check guest.final.environment "missing$missing in:
$(sed 's/^/    /' <<< "$env")" test -z "$missing"
}

# The final flash, partition by partition: the guest's against what the scenario must
# leave, and against the simulated camera's.
check_final_flash() {
    local img="$OUT/images" i name want
    mkdir -p "$OUT/flash"
    for i in "${!VM_PARTS[@]}"; do
        name=${VM_PARTS[$i]}
        guest_partition "$i" "$OUT/flash/$name.guest"
        want="$OUT/flash/$name.expected"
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
            rsd) want="" ;;
            *) ff_file "$(part_size "$i")" "$want" ;;
        esac
        if [ -n "$want" ]; then
            check "flash.$name" "$(cmp "$want" "$OUT/flash/$name.guest" 2>&1 | head -n 1)" \
                cmp -s "$want" "$OUT/flash/$name.guest"
        fi
        local sim="$OUT/sim-root/dev/mtd$i"
        if [ "$name" = rsd ]; then
            # The driver lets the probe program the bad block; the simulator refuses.
            local g="$OUT/flash/rsd.guest.masked" s="$OUT/flash/rsd.sim.masked"
            cp "$OUT/flash/rsd.guest" "$g"
            cp "$sim" "$s"
            ff_file "$VM_BLOCK" "$OUT/flash/ff-block"
            dd if="$OUT/flash/ff-block" of="$g" bs="$VM_BLOCK" seek="$VM_PROBE_BAD" conv=notrunc status=none
            dd if="$OUT/flash/ff-block" of="$s" bs="$VM_BLOCK" seek="$VM_PROBE_BAD" conv=notrunc status=none
            if cmp -s "$g" "$s"; then
                pass diff.flash.rsd "the same but for the bad block the probe wrote on the driver"
            else
                fail diff.flash.rsd "$(cmp "$g" "$s" 2>&1 | head -n 1)"
            fi
        else
            check "diff.flash.$name" "$(cmp "$OUT/flash/$name.guest" "$sim" 2>&1 | head -n 1)" \
                cmp -s "$OUT/flash/$name.guest" "$sim"
        fi
    done
}

# The comparison of the device rules, for the record.
print_rule_table() {
    echo "vm: driver rules (probe check | driver | simulator):"
    local name driver sim why
    while IFS='|' read -r name driver sim why; do
        [[ -z $name || $name == \#* ]] && continue
        if [ "$sim" = "=" ]; then
            printf '    %-34s %s | same\n' "$name" "$driver"
        else
            printf '    %-34s %s | %s: %s\n' "$name" "$driver" "$sim" "$why"
        fi
    done < "$VM_DIR/driver_rules.txt"
}

run_checks() {
    check_guest_boot
    check_probe
    check_steps
    check_guest_results
    check_final_flash
    print_rule_table
}

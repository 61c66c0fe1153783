#!/bin/bash
# The camera-image update module and the inventory script, driven by the real update
# client in standalone mode (install, commit, rollback of a local artifact) and, for the
# states only the client's daemon runs, by the protocol's state sequences, against
# simulated cameras. camera-sim boot stands in for every reboot.
#
# Usage: client_test.sh SCENARIO --update-sim EXE --camera-sim EXE --upfw-pack EXE --out DIR
#   SCENARIO: install-commit, install-rollback, refused-images, power-cut, second-install,
#             state-sequences, inventory
#
# Every check prints one PASS or FAIL line, and what the client printed is shown under
# "client:". Exit status 0 when every check passed, 1 otherwise, 77 (skipped) when not
# run as root: the client's paths are bound over in a private mount namespace.
set -euo pipefail

SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
NS="$SRC/tests/fleet/camera_ns.sh"
SCENARIO=${1:-}
shift || true
UPDATE_SIM="" CAMERA_SIM="" UPFW_PACK="" OUT=""
while [ $# -gt 0 ]; do
    case $1 in
        --update-sim) UPDATE_SIM=$2 ;;
        --camera-sim) CAMERA_SIM=$2 ;;
        --upfw-pack) UPFW_PACK=$2 ;;
        --out) OUT=$2 ;;
        *)
            echo "unknown argument $1" >&2
            exit 2
            ;;
    esac
    shift 2
done
[ -n "$SCENARIO" ] && [ -n "$UPDATE_SIM" ] && [ -n "$CAMERA_SIM" ] && [ -n "$UPFW_PACK" ] &&
    [ -n "$OUT" ] || {
    echo "usage: client_test.sh SCENARIO --update-sim EXE --camera-sim EXE --upfw-pack EXE --out DIR" >&2
    exit 2
}

if [ "$(id -u)" != 0 ]; then
    echo "SKIP: the client tests bind over the client's paths in a mount namespace: run as root"
    exit 77
fi
for tool in mender mender-artifact unshare; do
    command -v "$tool" >/dev/null || {
        echo "FAIL: $tool is missing (scripts/test.sh installs mender-client and mender-artifact)"
        exit 1
    }
done

OUT=$OUT/$SCENARIO
rm -rf "$OUT"
mkdir -p "$OUT"
failures=0

pass() { echo "PASS: $*"; }
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# check DESCRIPTION COMMAND...: PASS when COMMAND succeeds.
check() {
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}
contains() { grep -qF -- "$2" "$1"; }
equal() { [ "$1" = "$2" ] || { echo "  got '$1', want '$2'"; return 1; }; }

# --- images and artifacts ------------------------------------------------------------

IMAGES=$OUT/images
mkdir -p "$IMAGES"
# Kernel and file system that fit the small camera, with a pattern of their own.
awk 'BEGIN { for (i = 0; i < 300000; i++) printf "%c", (i * 7 + 3) % 251 }' </dev/null \
    >"$IMAGES/ker.bin"
awk 'BEGIN { for (i = 0; i < 700000; i++) printf "%c", (i * 13 + 5) % 241 }' </dev/null \
    >"$IMAGES/fs.bin"

# pack NAME VERSION DATE: an upgrade image and its artifact NAME.mender (artifact NAME).
pack() {
    "$UPFW_PACK" --ker "$IMAGES/ker.bin" --ker-version "$2" --ker-date "$3" \
        --fs "$IMAGES/fs.bin" --fs-version "$2" --fs-date "$3" -o "$IMAGES/$1.bin"
    artifact "$1"
}
# artifact NAME: the artifact of the image NAME.bin.
artifact() {
    mender-artifact write module-image -T camera-image -n "$1" -t camera \
        -f "$IMAGES/$1.bin" -o "$IMAGES/$1.mender" >/dev/null
}

# --- test cases: a camera, the client's folders, the module installed ------------------

# new_case NAME [TOOL]: a fresh case folder $CASE with a stock camera (slot 1 running),
# the module and the inventory script installed with TOOL (by default the simulator) as
# the tool and $CASE/reboot as the reboot command.
new_case() {
    CASE=$OUT/$1
    local tool=${2:-$UPDATE_SIM}
    rm -rf "$CASE"
    mkdir -p "$CASE/modules" "$CASE/etc" "$CASE/varlib/mender"
    "$CAMERA_SIM" init "$CASE/cam" >/dev/null
    sed -e "s|^UPDATE_TOOL=.*|UPDATE_TOOL=$tool|" \
        -e "s|^REBOOT_COMMAND=.*|REBOOT_COMMAND=$CASE/reboot|" \
        "$SRC/fleet/camera-image" >"$CASE/modules/camera-image"
    sed -e "s|^UPDATE_TOOL=.*|UPDATE_TOOL=$UPDATE_SIM|" \
        "$SRC/fleet/mender-inventory-camera" >"$CASE/inventory"
    chmod 755 "$CASE/modules/camera-image" "$CASE/inventory"
    echo '{}' >"$CASE/etc/mender.conf"
    echo "artifact_name=factory" >"$CASE/etc/artifact_info"
    echo "device_type=camera" >"$CASE/varlib/mender/device_type"
    # The reboot stand-in: each call takes the next word of reboot.plan, "boot" (the
    # camera starts what its environment names) or "stay" (it comes back as it was);
    # boot when the plan is used up.
    cat >"$CASE/reboot" <<EOF
#!/bin/sh
mode=\$(head -n 1 "$CASE/reboot.plan" 2>/dev/null || true)
sed -i 1d "$CASE/reboot.plan" 2>/dev/null || true
echo "reboot: \${mode:-boot}" >>"$CASE/reboots"
[ "\$mode" = stay ] || "$CAMERA_SIM" boot "$CASE/cam" >/dev/null
EOF
    chmod 755 "$CASE/reboot"
    : >"$CASE/reboot.plan"
}

# client NAME ARGS...: the client in standalone mode in the case's namespace; its output
# in $CASE/NAME.log, its exit status in $client_rc. Shows what it printed.
client() {
    local name=$1
    shift
    client_rc=0
    "$NS" "$CASE" mender --no-syslog "$@" >"$CASE/$name.log" 2>&1 || client_rc=$?
    echo "client: mender $* -> exit status $client_rc"
    grep -E 'camera-image:|level=error|Use .commit|At least one|nothing to|Committing|Rolling back' \
        "$CASE/$name.log" | sed -e 's/^time="[^"]*" //' -e 's/^/client:   /' || true
}

# boot: camera-sim boot, the reboot; its output in $boot_out.
boot() {
    boot_out=$("$CAMERA_SIM" boot "$CASE/cam" 2>&1) || boot_out="$boot_out (exit $?)"
}

status() { UPDATE_SIM_ROOT=$CASE/cam "$UPDATE_SIM" --status; }
status_value() { status | sed -n "s/^$1=//p"; }
pending() { [ -f "$CASE/varlib/mender/camera-image.pending" ]; }
not() { ! "$@"; }

# snapshot NAME [DEVICE...]: checksums of the camera's flash devices (all by default).
snapshot() {
    local name=$1
    shift
    if [ $# -eq 0 ]; then
        set -- "$CASE"/cam/dev/mtd? "$CASE"/cam/dev/mtd??
    fi
    (cd "$CASE/cam/dev" && for d in "$@"; do cksum "$(basename "$d")"; done) >"$CASE/$name.sum"
}
cmp_sums() {
    local now
    now=$(cd "$CASE/cam/dev" && while read -r _ _ dev; do cksum "$dev"; done <"$CASE/$1.sum")
    [ "$now" = "$(cat "$CASE/$1.sum")" ] || { echo "  flash changed since $1"; return 1; }
}
# The old slot's partitions: uboot, ker1, fs1; every partition but the environment's.
OLD_SLOT_DEVICES="mtd0 mtd3 mtd5"
PARTITION_DEVICES="mtd0 mtd3 mtd4 mtd5 mtd6 mtd7 mtd8 mtd9 mtd10"
# The environment's variables, sorted: the gate stores "chipinfo" again on every run
# (same value, new write counter, moved to the end), so the copies' bytes change.
variables() { "$CAMERA_SIM" env "$CASE/cam" | grep -v '^copy' | sort; }

boots_slot() {
    local slot=$1
    boot
    equal "$boot_out" "boot: kernel ker$slot rootfs fs$slot"
}

# --- scenarios -------------------------------------------------------------------------

scenario_install_commit() {
    pack fw-81 43.7.0.81 2024/2/1
    new_case install-commit
    client install install "$IMAGES/fw-81.mender"
    check "install succeeds" equal "$client_rc" 0
    check "the module reports the new slot" contains "$CASE/install.log" \
        "camera-image: installed into slot 2; the next boot starts it"
    check "the client asks for a reboot" contains "$CASE/install.log" \
        "At least one payload requested a reboot"
    check "an install in progress is recorded" pending
    client commit-early commit
    check "commit before the reboot fails" equal "$client_rc" 1
    check "the module names the running slot" contains "$CASE/commit-early.log" \
        "the camera runs slot 1, expected slot 2"
    check "after the refused commit the client rolled back: slot 1 boots" boots_slot 1
    check "nothing is pending after the rollback" not pending

    client install2 install "$IMAGES/fw-81.mender"
    check "install again succeeds" equal "$client_rc" 0
    check "the reboot starts the new slot" boots_slot 2
    client commit commit
    check "commit succeeds" equal "$client_rc" 0
    check "the module commits slot 2" contains "$CASE/commit.log" "camera-image: committed slot 2"
    check "nothing is pending after the commit" not pending
    check "the client shows the new artifact" equal \
        "$("$NS" "$CASE" mender --no-syslog show-artifact 2>/dev/null)" fw-81
    check "the status names slot 2 running and next" equal \
        "$(status_value running_slot)/$(status_value next_slot)" 2/2
    check "the new versions are recorded" equal \
        "$(status_value ker2_version) $(status_value fs2_date)" "43.7.0.81 2024/2/1"
    check "later boots start slot 2" boots_slot 2
}

scenario_install_rollback() {
    pack fw-81 43.7.0.81 2024/2/1
    # Rolled back before the reboot, and after the camera has started the new slot.
    local when
    for when in before-reboot after-reboot; do
        new_case "rollback-$when"
        echo "case: rollback $when"
        snapshot before $OLD_SLOT_DEVICES
        local texts_before
        texts_before=$(UPDATE_SIM_ROOT=$CASE/cam "$UPDATE_SIM" --show | grep -E '^boot(args|cmd)=')
        client install install "$IMAGES/fw-81.mender"
        check "$when: install succeeds" equal "$client_rc" 0
        if [ "$when" = after-reboot ]; then
            check "$when: the reboot starts the new slot" boots_slot 2
        fi
        client rollback rollback
        check "$when: rollback succeeds" equal "$client_rc" 0
        check "$when: the module points back at slot 1" contains "$CASE/rollback.log" \
            "camera-image: the next boot starts slot 1 again"
        check "$when: the reboot starts the old slot" boots_slot 1
        check "$when: the old slot's partitions are unchanged" cmp_sums before
        check "$when: bootargs and bootcmd are as before" equal \
            "$(UPDATE_SIM_ROOT=$CASE/cam "$UPDATE_SIM" --show | grep -E '^boot(args|cmd)=')" \
            "$texts_before"
        check "$when: the old records are unchanged" equal \
            "$(status | grep -E '^(uboot|ker1|fs1)_')" \
            "$(printf '%s\n' uboot_version=43.0.1.5 uboot_date=2023/6/1 \
                ker1_version=43.7.0.80 ker1_date=2024/1/15 \
                fs1_version=43.7.0.80 fs1_date=2024/1/15)"
        check "$when: nothing is pending" not pending
        check "$when: the client keeps the factory artifact" equal \
            "$("$NS" "$CASE" mender --no-syslog show-artifact 2>/dev/null)" factory
    done
}

scenario_refused_images() {
    pack fw-79 43.7.0.79 2023/12/1
    pack fw-81 43.7.0.81 2024/2/1
    # A damaged image: one byte of the kernel changed after packing.
    cp "$IMAGES/fw-81.bin" "$IMAGES/damaged.bin"
    printf '\125' | dd of="$IMAGES/damaged.bin" bs=1 seek=4096 conv=notrunc 2>/dev/null
    artifact damaged
    # name, artifact, the tool's step, its exit status, the result log's code and text
    local rows=(
        "older|fw-79|-a|240|-16 (0xfffffff0)|The time of update_firmware[2023.12.1] < cur_firmware[2024.1.15]"
        "damaged|damaged|-u|254|-2 (0xfffffffe)|verify update firmware faild!"
    )
    local row name art step rc code text
    for row in "${rows[@]}"; do
        IFS='|' read -r name art step rc code text <<<"$row"
        new_case "refused-$name"
        echo "case: $name image"
        snapshot before $PARTITION_DEVICES
        variables >"$CASE/variables.before"
        client install install "$IMAGES/$art.mender"
        check "$name: the client reports failure" equal "$client_rc" 1
        check "$name: the client logs the failed install" contains "$CASE/install.log" \
            "Installation failed"
        check "$name: the tool's exit status" contains "$CASE/install.log" \
            "$UPDATE_SIM $step: exit status $rc"
        check "$name: the result log's code and text" contains "$CASE/install.log" \
            "camera-image: result log: code $code: $text"
        check "$name: the last lines of the tool's output" contains "$CASE/install.log" \
            "camera-image: | "
        check "$name: the camera keeps its slot" boots_slot 1
        check "$name: the camera keeps its partitions' bytes" cmp_sums before
        check "$name: the environment holds the same variables" cmp "$CASE/variables.before" \
            <(variables)
        check "$name: nothing is pending" not pending
    done
}

# The number of flash changes of one -u of fw-81 on a stock camera, from its statistics.
count_update_changes() {
    local probe=$OUT/count
    rm -rf "$probe"
    "$CAMERA_SIM" init "$probe" >/dev/null
    cp "$IMAGES/fw-81.bin" "$probe/dev/shm/updateFM.bin"
    UPDATE_SIM_ROOT=$probe "$UPDATE_SIM" -u >/dev/null 2>&1
    awk '{ for (i = 2; i <= NF; i++) { split($i, kv, "=");
             if (kv[1] == "erased") n += kv[2]; if (kv[1] == "written") n += kv[2] / 2048 } }
         END { print n }' "$probe/sim/stats"
}

scenario_power_cut() {
    pack fw-81 43.7.0.81 2024/2/1
    local total
    total=$(count_update_changes)
    echo "case: -u makes $total flash changes"
    # The first change, one in the middle of the writing, and the last (in the final save
    # of the boot texts, which may leave the new texts in one copy).
    local cut
    for cut in 1 $((total / 2)) "$total"; do
        # The module's tool: the simulator, with the cut armed for -u only.
        local tool=$OUT/update-cut-$cut
        printf '#!/bin/sh\n[ "$1" = -u ] && export UPDATE_SIM_POWERCUT=%s\nexec %s "$@"\n' \
            "$cut" "$UPDATE_SIM" >"$tool"
        chmod 755 "$tool"
        new_case "cut-$cut" "$tool"
        echo "case: power cut at flash change $cut of -u"
        snapshot before $OLD_SLOT_DEVICES
        client install install "$IMAGES/fw-81.mender"
        check "cut $cut: the client reports failure" equal "$client_rc" 1
        check "cut $cut: the module reports the killed tool" contains "$CASE/install.log" \
            "$tool -u: exit status 137 (killed by signal 9)"
        check "cut $cut: the client rolled back" contains "$CASE/install.log" \
            "camera-image: the next boot starts slot 1 again"
        check "cut $cut: the camera boots the old slot" boots_slot 1
        check "cut $cut: the old slot's partitions are unchanged" cmp_sums before
        check "cut $cut: nothing is pending" not pending
    done
}

scenario_second_install() {
    pack fw-81 43.7.0.81 2024/2/1
    pack fw-82 43.7.0.82 2024/3/1
    new_case second-install
    client first install "$IMAGES/fw-81.mender"
    check "the first install succeeds" equal "$client_rc" 0
    check "its reboot starts the new slot" boots_slot 2
    snapshot first
    cp "$CASE/varlib/mender/camera-image.pending" "$CASE/pending.first"
    client second install "$IMAGES/fw-82.mender"
    check "the second install fails" equal "$client_rc" 1
    check "the module says why" contains "$CASE/second.log" \
        "camera-image: refused: an earlier install is not committed yet (artifact=fw-81 old_slot=1 new_slot=2); commit or roll it back first"
    check "the refused install rolls back nothing" contains "$CASE/second.log" \
        "nothing of this artifact was installed: nothing to roll back"
    check "the camera's flash is untouched" cmp_sums first
    check "the first install is still recorded" cmp "$CASE/pending.first" \
        "$CASE/varlib/mender/camera-image.pending"
    check "the camera still boots the first install's slot" boots_slot 2
}

# --- the states only the daemon runs, through the protocol's sequences -----------------

# tree NAME ARTIFACT: a work folder as the client lays it out for one payload.
tree() {
    local t=$CASE/$1
    mkdir -p "$t/files" "$t/header" "$t/tmp"
    cp "$IMAGES/$2.bin" "$t/files/$2.bin"
    echo "$2" >"$t/header/artifact_name"
    echo camera-image >"$t/header/payload_type"
    echo 3 >"$t/version"
    echo "$t"
}

scenario_state_sequences() {
    pack fw-81 43.7.0.81 2024/2/1
    # name | reboots (boot or stay, in order) | running/next slot at the end |
    # STATE=exit status, in order.
    local rows=(
        "update and commit|boot|2/2|Download=0 ArtifactInstall=0 NeedsArtifactReboot=0 ArtifactReboot=0 ArtifactVerifyReboot=0 ArtifactCommit=0 Cleanup=0"
        "the camera comes back in the old slot|stay stay|1/1|Download=0 ArtifactInstall=0 NeedsArtifactReboot=0 ArtifactReboot=0 ArtifactVerifyReboot=1 ArtifactRollback=0 ArtifactRollbackReboot=0 ArtifactVerifyRollbackReboot=0 ArtifactFailure=0 Cleanup=0"
        "rolled back after the new slot came up|boot boot|1/1|Download=0 ArtifactInstall=0 NeedsArtifactReboot=0 ArtifactReboot=0 ArtifactVerifyReboot=0 ArtifactRollback=0 ArtifactRollbackReboot=0 ArtifactVerifyRollbackReboot=0 ArtifactFailure=0 Cleanup=0"
        "the rollback reboot does not happen|boot stay|2/1|Download=0 ArtifactInstall=0 NeedsArtifactReboot=0 ArtifactReboot=0 ArtifactVerifyReboot=0 ArtifactRollback=0 ArtifactRollbackReboot=0 ArtifactVerifyRollbackReboot=1 ArtifactFailure=0 Cleanup=0"
        "commit without a reboot|boot|1/1|Download=0 ArtifactInstall=0 NeedsArtifactReboot=0 ArtifactCommit=1 ArtifactRollback=0 ArtifactRollbackReboot=0 ArtifactVerifyRollbackReboot=0 ArtifactFailure=0 Cleanup=0"
    )
    local row name plan final steps i=0 step state want got t shell
    # The module runs under the machine's /bin/sh and under busybox's, the camera's shell.
    for shell in sh "busybox sh"; do
        for row in "${rows[@]}"; do
            IFS='|' read -r name plan final steps <<<"$row"
            i=$((i + 1))
            new_case "sequence-$i"
            echo "case: $name ($shell)"
            printf '%s\n' $plan >"$CASE/reboot.plan"
            t=$(tree tree fw-81)
            local ok=1
            for step in $steps; do
                state=${step%=*}
                want=${step#*=}
                got=0
                "$NS" "$CASE" $shell "$CASE/modules/camera-image" "$state" "$t" \
                    >"$CASE/$state.out" 2>"$CASE/$state.err" || got=$?
                sed "s/^/client:   $state: /" "$CASE/$state.err"
                if [ "$got" != "$want" ]; then
                    fail "$name ($shell): $state exits with $got, want $want"
                    ok=0
                fi
            done
            [ $ok = 1 ] && pass "$name ($shell): every state exits as the client expects"
            check "$name ($shell): running and next slot are $final" equal \
                "$(status_value running_slot)/$(status_value next_slot)" "$final"
            check "$name ($shell): nothing is pending at the end" not pending
        done
    done
    # The queries answer with the one word the client reads.
    new_case queries
    t=$(tree tree fw-81)
    for state in NeedsArtifactReboot SupportsRollback; do
        check "$state answers Yes" equal "$("$NS" "$CASE" "$CASE/modules/camera-image" "$state" "$t")" Yes
    done
    check "an unknown state is ignored" "$NS" "$CASE" "$CASE/modules/camera-image" SomeFutureState "$t"
}

scenario_inventory() {
    new_case inventory
    local out
    out=$(UPDATE_SIM_ROOT=$CASE/cam "$CASE/inventory")
    echo "$out" | sed 's/^/inventory: /'
    check "every line is key=value" not grep -qvE '^[a-z0-9_]+=' <<<"$out"
    check "the running and next slot" contains <(echo "$out") "running_slot=1"
    check "the product code" contains <(echo "$out") "product_code=QZ700K1200PB000R0000T00000000000"
    check "the file system's version and date" contains <(printf '%s\n' "$out") "fs1_version=43.7.0.80"
    check "the file system's date" contains <(printf '%s\n' "$out") "fs1_date=2024/1/15"
}

case $SCENARIO in
    install-commit) scenario_install_commit ;;
    install-rollback) scenario_install_rollback ;;
    refused-images) scenario_refused_images ;;
    power-cut) scenario_power_cut ;;
    second-install) scenario_second_install ;;
    state-sequences) scenario_state_sequences ;;
    inventory) scenario_inventory ;;
    *)
        echo "unknown scenario $SCENARIO" >&2
        exit 2
        ;;
esac

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"

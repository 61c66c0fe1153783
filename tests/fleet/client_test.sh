#!/bin/bash
# The camera-image update module, the inventory and identity scripts and the artifact
# generator, driven by the real update client against simulated cameras: in standalone
# mode (install, commit, rollback of a local artifact), as a daemon against a stand-in of
# the server's device API (tests/fleet/server.py, on 127.0.0.1 only) with the machine
# going down under it at each reboot and power cut, and through the protocol's state
# sequences run straight through the module. camera-sim boot stands in for every boot.
#
# Usage: client_test.sh SCENARIO --update-sim EXE --camera-sim EXE --upfw-pack EXE --out DIR
#   SCENARIO: install-commit, install-rollback, refused-images, power-cut, second-install,
#             busy-lock, image-path, state-sequences, inventory, artifact-gen, daemon-commit,
#             daemon-rollback, daemon-refused, daemon-fallback, daemon-restart,
#             daemon-power-states, no-client, daemon-large
#
# Every check prints one PASS or FAIL line, and what the client printed is shown under
# "client:". Exit status 0 when every check passed, 1 otherwise, 77 (skipped) when not
# run as root (the client's paths are bound over in a private mount namespace) or when a
# program it drives is not installed.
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
for tool in mender mender-artifact unshare python3 flock openssl; do
    command -v "$tool" >/dev/null || {
        echo "SKIP: $tool is not installed (scripts/test.sh installs it: mender-client, mender-artifact, python3, openssl)"
        exit 77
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
# the tool and $CASE/health.d as the folder of health checks (empty).
new_case() {
    CASE=$OUT/$1
    # The module's record of the last failure, in the client's data folder.
    FAILURE_RECORD=$CASE/varlib/mender/camera-image.failure
    local tool=${2:-$UPDATE_SIM}
    rm -rf "$CASE"
    mkdir -p "$CASE/modules" "$CASE/etc" "$CASE/varlib/mender" "$CASE/health.d"
    "$CAMERA_SIM" init "$CASE/cam" >/dev/null
    sed -e "s|^UPDATE_TOOL=.*|UPDATE_TOOL=$tool|" \
        -e "s|^HEALTH_CHECKS=.*|HEALTH_CHECKS=$CASE/health.d|" \
        -e "s|^FAILURE_RECORD=.*|FAILURE_RECORD=$FAILURE_RECORD|" \
        "$SRC/fleet/camera-image" >"$CASE/modules/camera-image"
    sed -e "s|^UPDATE_TOOL=.*|UPDATE_TOOL=$UPDATE_SIM|" \
        -e "s|^FAILURE_RECORD=.*|FAILURE_RECORD=$FAILURE_RECORD|" \
        "$SRC/fleet/mender-inventory-camera" >"$CASE/inventory"
    chmod 755 "$CASE/modules/camera-image" "$CASE/inventory"
    echo '{}' >"$CASE/etc/mender.conf"
    echo "artifact_name=factory" >"$CASE/etc/artifact_info"
    echo "device_type=camera" >"$CASE/varlib/mender/device_type"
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
not() { ! "$@"; }
# shm_clean: nothing of the module is left in the camera's /dev/shm.
shm_clean() {
    local left
    left=$(ls -A "$CASE/cam/dev/shm")
    [ -z "$left" ] || { echo "  left in /dev/shm: $left"; return 1; }
}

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
    check "the image is gone from /dev/shm" shm_clean
    client commit-early commit
    check "commit before the reboot fails" equal "$client_rc" 1
    check "the module names the running slot" contains "$CASE/commit-early.log" \
        "the camera runs slot 1, expected slot 2"
    check "after the refused commit the client rolled back: slot 1 boots" boots_slot 1
    check "nothing is left in /dev/shm after the rollback" shm_clean

    client install2 install "$IMAGES/fw-81.mender"
    check "install again succeeds" equal "$client_rc" 0
    check "the reboot starts the new slot" boots_slot 2
    client commit commit
    check "commit succeeds" equal "$client_rc" 0
    check "the module commits slot 2" contains "$CASE/commit.log" "camera-image: committed slot 2"
    check "nothing is left in /dev/shm after the commit" shm_clean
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
        check "$when: nothing is left in /dev/shm" shm_clean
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
    # An image whose file system does not fit its partition (1 MiB on the small camera).
    awk 'BEGIN { for (i = 0; i < 1200000; i++) printf "%c", (i * 11 + 1) % 239 }' </dev/null \
        >"$IMAGES/fs-large.bin"
    "$UPFW_PACK" --ker "$IMAGES/ker.bin" --ker-version 43.7.0.81 --ker-date 2024/2/1 \
        --fs "$IMAGES/fs-large.bin" --fs-version 43.7.0.81 --fs-date 2024/2/1 \
        -o "$IMAGES/too-large.bin"
    artifact too-large
    # name, artifact, the tool's step (the Download's --stream), its exit status, the
    # result log's code and text, the reason on the tool's standard error, the partitions
    # that keep their bytes (all, or those of the old slot: the stream writes a kernel
    # before a damage later in the image shows)
    local rows=(
        "older|fw-79|--stream|240|-16 (0xfffffff0)|The time of update_firmware[2023.12.1] < cur_firmware[2024.1.15]|The time of update_firmware[2023.12.1] < cur_firmware[2024.1.15]|all"
        "damaged|damaged|--stream|254|-2 (0xfffffffe)|verify update firmware faild!|verify update firmware faild!|old"
        "too large|too-large|--stream|7|3079 (0x00000c07)|ErrCode(0x00000c07) |Input file does not fit into device!|old"
    )
    local row name art step rc code text reason kept
    for row in "${rows[@]}"; do
        IFS='|' read -r name art step rc code text reason kept <<<"$row"
        new_case "refused-${name// /-}"
        echo "case: $name image"
        if [ "$kept" = all ]; then
            snapshot before $PARTITION_DEVICES
        else
            snapshot before $OLD_SLOT_DEVICES
        fi
        variables >"$CASE/variables.before"
        client install install "$IMAGES/$art.mender"
        check "$name: the client reports failure" equal "$client_rc" 1
        check "$name: the client logs the failed download" contains "$CASE/install.log" \
            "Download failed"
        check "$name: the tool's exit status" contains "$CASE/install.log" \
            "$UPDATE_SIM $step: exit status $rc"
        check "$name: the result log's code and text" contains "$CASE/install.log" \
            "camera-image: result log: code $code: $text"
        check "$name: the reason, from the tool's errors" contains "$CASE/install.log" \
            "camera-image: | $reason"
        check "$name: the failure's line" contains "$CASE/install.log" \
            "camera-image: failed in Download: $UPDATE_SIM $step: $reason (status $rc)"
        check "$name: the failure is kept for the inventory" equal "$(cat "$FAILURE_RECORD")" \
            "$(printf '%s\n' "last_failure_status=$rc" last_failure_state=Download \
                "last_failure_reason=$UPDATE_SIM $step: $reason")"
        check "$name: the last lines of the tool's output" contains "$CASE/install.log" \
            "camera-image: last lines of its output:"
        check "$name: the camera keeps its slot" boots_slot 1
        check "$name: the camera keeps its partitions' bytes" cmp_sums before
        check "$name: the other slot has no records" not grep -qE '^(ker|fs)2_' <(status)
        if [ "$kept" = all ]; then
            check "$name: the environment holds the same variables" \
                cmp "$CASE/variables.before" <(variables)
        fi
        check "$name: nothing is left in /dev/shm" shm_clean
    done
}

# count_changes STEP: the number of flash changes of STEP (--stream of fw-81, or the
# --activate after it) on a stock camera, from its statistics.
count_changes() {
    local probe=$OUT/count
    rm -rf "$probe"
    "$CAMERA_SIM" init "$probe" >/dev/null
    UPDATE_SIM_ROOT=$probe "$UPDATE_SIM" --stream <"$IMAGES/fw-81.bin" >/dev/null 2>&1
    [ "$1" = --stream ] || UPDATE_SIM_ROOT=$probe "$UPDATE_SIM" "$1" >/dev/null 2>&1
    awk '{ for (i = 2; i <= NF; i++) { split($i, kv, "=");
             if (kv[1] == "erased") n += kv[2]; if (kv[1] == "written") n += kv[2] / 2048 } }
         END { print n }' "$probe/sim/stats"
}

scenario_power_cut() {
    pack fw-81 43.7.0.81 2024/2/1
    local streamed activated
    streamed=$(count_changes --stream)
    activated=$(count_changes --activate)
    echo "case: --stream makes $streamed flash changes, --activate $activated"
    # The first change of --stream, one in the middle of the writing and the last (its
    # final save of the records): the Download fails and nothing points the next boot
    # at the new slot. The first and the last change of --activate's save (which may
    # leave the new texts in one copy): the install fails and the client rolls back.
    local row step at
    for row in "--stream|1" "--stream|$((streamed / 2))" "--stream|$streamed" \
        "--activate|1" "--activate|$activated"; do
        IFS='|' read -r step at <<<"$row"
        # The module's tool: the simulator, with the cut armed for STEP only.
        local tool=$OUT/update-cut$step-$at
        printf '#!/bin/sh\n[ "$1" = %s ] && export UPDATE_SIM_POWERCUT=%s\nexec %s "$@"\n' \
            "$step" "$at" "$UPDATE_SIM" >"$tool"
        chmod 755 "$tool"
        new_case "cut$step-$at" "$tool"
        echo "case: power cut at flash change $at of $step"
        snapshot before $OLD_SLOT_DEVICES
        client install install "$IMAGES/fw-81.mender"
        local name="cut at $at of $step"
        check "$name: the client reports failure" equal "$client_rc" 1
        check "$name: the module reports the killed tool" contains "$CASE/install.log" \
            "$tool $step: exit status 137 (killed by signal 9)"
        if [ "$step" = --activate ]; then
            check "$name: the client rolled back" contains "$CASE/install.log" \
                "camera-image: the next boot starts slot 1 again"
        else
            check "$name: the client reports the failed download" contains \
                "$CASE/install.log" "Download failed"
        fi
        check "$name: the camera boots the old slot" boots_slot 1
        check "$name: the old slot's partitions are unchanged" cmp_sums before
        check "$name: nothing is left in /dev/shm" shm_clean
    done
}

scenario_second_install() {
    pack fw-81 43.7.0.81 2024/2/1
    pack fw-82 43.7.0.82 2024/3/1
    new_case second-install
    # A second install before the first one's reboot (the standalone client forgets the
    # first): the next boot takes the first install's slot outside a trial, which the
    # stream would be refused over (bootargs names the slot that is not running), so the
    # Download points it back at the running slot first; then the second image installs
    # and is the one the reboot starts.
    client first install "$IMAGES/fw-81.mender"
    check "the first install succeeds" equal "$client_rc" 0
    client second install "$IMAGES/fw-82.mender"
    check "the second install succeeds" equal "$client_rc" 0
    check "the Download pointed the next boot back first" contains "$CASE/second.log" \
        "camera-image: the next boot took slot 2, not the running slot 1: pointed back at slot 1"
    check "the reboot starts the new slot" boots_slot 2
    client commit commit
    check "the commit succeeds" equal "$client_rc" 0
    check "slot 2 holds the later image" equal \
        "$(status_value running_slot)/$(status_value next_slot) $(status_value fs2_version)" \
        "2/2 43.7.0.82"
    check "nothing is left in /dev/shm" shm_clean
}

# hold_lock SECONDS: another command holds the camera's flash lock for SECONDS.
hold_lock() {
    flock -o "$CASE/cam/dev/mtd1" sleep "$1" &
    lock_holder=$!
    sleep 0.2
}

scenario_busy_lock() {
    pack fw-81 43.7.0.81 2024/2/1
    # A rollback while another command holds the flash lock longer than the tool waits
    # for it (10 s): the module tries again, and the rollback completes.
    new_case busy-rollback
    client install install "$IMAGES/fw-81.mender"
    check "install succeeds" equal "$client_rc" 0
    hold_lock 13
    client rollback rollback
    wait "$lock_holder"
    check "the rollback succeeds" equal "$client_rc" 0
    check "the module waited for the lock" contains "$CASE/rollback.log" \
        "camera-image: $UPDATE_SIM --next-slot 1: the flash is busy (exit status 236); trying again"
    check "the reboot starts the old slot" boots_slot 1

    # A lock held past the module's limit fails the rollback; nothing of it stays behind
    # to refuse the next install.
    new_case busy-past-limit
    sed -i 's/^LOCK_SECONDS=.*/LOCK_SECONDS=1/' "$CASE/modules/camera-image"
    client install install "$IMAGES/fw-81.mender"
    check "past the limit: install succeeds" equal "$client_rc" 0
    hold_lock 30
    client rollback rollback
    kill "$lock_holder" 2>/dev/null || true
    wait "$lock_holder" 2>/dev/null || true
    check "past the limit: the rollback fails" equal "$client_rc" 1
    check "past the limit: the module says the tool was busy" contains "$CASE/rollback.log" \
        "camera-image: $UPDATE_SIM --next-slot 1: exit status 236"
    # The next boot still takes slot 2, outside a trial: the next install's Download
    # points it back at the running slot before it streams, and installs.
    client again install "$IMAGES/fw-81.mender"
    check "past the limit: the next install succeeds" equal "$client_rc" 0
    check "past the limit: its Download points the next boot back first" contains \
        "$CASE/again.log" \
        "camera-image: the next boot took slot 2, not the running slot 1: pointed back at slot 1"
    check "past the limit: it installs into slot 2" contains "$CASE/again.log" \
        "camera-image: installed into slot 2; the next boot starts it"
}

# What may lie at the tool's fixed paths in /dev/shm, planted by anyone (it is
# world-writable): the image path and the updater's path. The module streams the image
# into the tool and places nothing there: whatever stands there stays as it was, nothing
# is written through it, and the deployment installs.
scenario_image_path() {
    pack fw-81 43.7.0.81 2024/2/1
    # name | how the paths are planted
    local rows=(
        "a regular file|regular"
        "a link to a root-owned file|link"
        "a dangling link|dangling"
        "a folder with a link inside|folder"
        "a FIFO|fifo"
    )
    local row name how shm path listing
    for row in "${rows[@]}"; do
        IFS='|' read -r name how <<<"$row"
        new_case "path-$how"
        echo "case: $name at the image path and the updater's path"
        shm=$CASE/cam/dev/shm
        echo "root's own file" >"$CASE/victim"
        for path in "$shm/updateFM.bin" "$shm/update"; do
            case $how in
                regular) echo "someone else's file" >"$path" ;;
                link) ln -s "$CASE/victim" "$path" ;;
                dangling) ln -s "$CASE/nothing" "$path" ;;
                folder)
                    mkdir "$path"
                    ln -s "$CASE/victim" "$path/fw-81.bin"
                    ;;
                fifo) mkfifo "$path" ;;
            esac
        done
        listing=$(ls -lAR "$shm")
        client install install "$IMAGES/fw-81.mender"
        check "$name: the install succeeds" equal "$client_rc" 0
        check "$name: the file behind it is unchanged" equal "$(cat "$CASE/victim")" \
            "root's own file"
        check "$name: nothing was written where the link points" not test -e "$CASE/nothing"
        check "$name: what was planted stays as it was" equal "$(ls -lAR "$shm")" "$listing"
        [ "$how" != regular ] || check "$name: ... with its bytes" equal \
            "$(cat "$shm/updateFM.bin" "$shm/update")" "$(printf '%s\n' "someone else's file" "someone else's file")"
        check "$name: the new slot is installed" boots_slot 2
    done
}

# --- the states the daemon runs, through the protocol's sequences -----------------------

# tree NAME: a work folder as the client lays it out for one payload, with the FIFO
# stream-next of the Download state.
tree() {
    local t=$CASE/$1
    mkdir -p "$t/header" "$t/tmp" "$t/streams"
    echo "$2" >"$t/header/artifact_name"
    echo camera-image >"$t/header/payload_type"
    echo 3 >"$t/version"
    mkfifo "$t/stream-next" "$t/streams/$2.bin"
    echo "$t"
}

# feed TREE NAME: offers the image NAME.bin as the one stream of the tree's Download, as
# the client does: the stream's name on stream-next, its bytes, then an empty stream-next.
feed() {
    {
        printf 'streams/%s.bin\n' "$2" >"$1/stream-next"
        cat "$IMAGES/$2.bin" >"$1/streams/$2.bin"
        : >"$1/stream-next"
    } &
}

# health CASE KIND: health checks of the kind none, pass, fail or hang in $CASE/health.d.
health() {
    local d=$CASE/health.d
    case $1 in
        none) ;;
        pass | fail | hang | unsafe | others | folder | sticky-parent | link)
            # The sample check, on the loopback interface.
            sed 's/^INTERFACE=.*/INTERFACE=lo/' "$SRC/fleet/health.d/50-network" \
                >"$d/10-network"
            printf 'not a check: not executable\n' >"$d/README"
            chmod 755 "$d/10-network"
            ;;
    esac
    case $1 in
        fail) printf '#!/bin/sh\necho "the video service is not running"\nexit 3\n' >"$d/20-video" ;;
        hang) printf '#!/bin/sh\nsleep 100\n' >"$d/20-video" ;;
        unsafe | others | folder | sticky-parent | link) printf '#!/bin/sh\nexit 0\n' >"$d/20-video" ;;
    esac
    [ ! -f "$d/20-video" ] || chmod 755 "$d/20-video"
    # A check, its folder or a folder above it that others than root may rewrite, or a
    # link in their place, is never run as root: $refusal is what the module says.
    refusal=""
    case $1 in
        unsafe)
            chmod 777 "$d/20-video"
            refusal="$d/20-video may be written by others than root (-rwxrwxrwx)"
            ;;
        others)
            chmod 757 "$d/20-video"
            refusal="$d/20-video may be written by others than root (-rwxr-xrwx)"
            ;;
        folder)
            chmod 777 "$d"
            refusal="$d may be written by others than root (drwxrwxrwx)"
            ;;
        sticky-parent)
            mkdir -m 1777 "$CASE/shared"
            mv "$d" "$CASE/shared/health.d"
            sed -i "s|^HEALTH_CHECKS=.*|HEALTH_CHECKS=$CASE/shared/health.d|" \
                "$CASE/modules/camera-image"
            refusal="$CASE/shared may be written by others than root (drwxrwxrwt)"
            ;;
        link)
            ln -s "$d" "$CASE/health.link"
            sed -i "s|^HEALTH_CHECKS=.*|HEALTH_CHECKS=$CASE/health.link|" \
                "$CASE/modules/camera-image"
            refusal="$CASE/health.link is a link or not owned by root"
            ;;
    esac
    # A hanging check is given 2 seconds.
    sed -i 's/^HEALTH_SECONDS=.*/HEALTH_SECONDS=2/' "$CASE/modules/camera-image"
}

# run_steps NAME IMAGE SHELL STEPS...: runs the module under SHELL through STEPS
# (STATE=exit status, or reboot=boot|stay) in a fresh work folder, Download fed with
# IMAGE.bin; each state's output in $CASE/STATE.out and .err. One PASS when every state
# exits as the client expects.
run_steps() {
    local name=$1 image=$2 shell=$3 step state want got t ok=1
    shift 3
    t=$(tree tree "$image")
    for step in "$@"; do
        state=${step%=*}
        want=${step#*=}
        if [ "$state" = reboot ]; then
            [ "$want" = stay ] || "$CAMERA_SIM" boot "$CASE/cam" >/dev/null
            continue
        fi
        [ "$state" != Download ] || feed "$t" "$image"
        got=0
        "$NS" "$CASE" $shell "$CASE/modules/camera-image" "$state" "$t" \
            >"$CASE/$state.out" 2>"$CASE/$state.err" || got=$?
        sed "s/^/client:   $state: /" "$CASE/$state.err"
        if [ "$got" != "$want" ]; then
            fail "$name: $state exits with $got, want $want"
            ok=0
        fi
    done
    [ $ok = 1 ] && pass "$name: every state exits as the client expects"
}

scenario_state_sequences() {
    pack fw-81 43.7.0.81 2024/2/1
    # name | health checks | running/next slot at the end | STATE=exit status, in order;
    # reboot=boot and reboot=stay are the client's reboots (the camera starts what its
    # environment names, or comes back as it was).
    local rows=(
        "update and commit|none|2/2|Download=0 ArtifactInstall=0 NeedsArtifactReboot=0 reboot=boot ArtifactVerifyReboot=0 ArtifactCommit=0 Cleanup=0"
        "the camera comes back in the old slot|none|1/1|Download=0 ArtifactInstall=0 NeedsArtifactReboot=0 reboot=stay ArtifactVerifyReboot=1 ArtifactRollback=0 reboot=stay ArtifactVerifyRollbackReboot=0 ArtifactFailure=0 Cleanup=0"
        "rolled back after the new slot came up|none|1/1|Download=0 ArtifactInstall=0 NeedsArtifactReboot=0 reboot=boot ArtifactVerifyReboot=0 ArtifactRollback=0 reboot=boot ArtifactVerifyRollbackReboot=0 ArtifactFailure=0 Cleanup=0"
        "the rollback reboot does not happen|none|2/1|Download=0 ArtifactInstall=0 NeedsArtifactReboot=0 reboot=boot ArtifactVerifyReboot=0 ArtifactRollback=0 reboot=stay ArtifactVerifyRollbackReboot=1 ArtifactFailure=0 Cleanup=0"
        "commit without a reboot|none|1/1|Download=0 ArtifactInstall=0 NeedsArtifactReboot=0 ArtifactCommit=1 ArtifactRollback=0 reboot=boot ArtifactVerifyRollbackReboot=0 ArtifactFailure=0 Cleanup=0"
        "health checks pass|pass|2/2|Download=0 ArtifactInstall=0 NeedsArtifactReboot=0 reboot=boot ArtifactVerifyReboot=0 ArtifactCommit=0 Cleanup=0"
        "a health check fails|fail|1/1|Download=0 ArtifactInstall=0 NeedsArtifactReboot=0 reboot=boot ArtifactVerifyReboot=1 ArtifactRollback=0 reboot=boot ArtifactVerifyRollbackReboot=0 ArtifactFailure=0 Cleanup=0"
        "a health check hangs|hang|1/1|Download=0 ArtifactInstall=0 NeedsArtifactReboot=0 reboot=boot ArtifactVerifyReboot=1 ArtifactRollback=0 reboot=boot ArtifactVerifyRollbackReboot=0 ArtifactFailure=0 Cleanup=0"
        "a health check others may write|unsafe|1/1|Download=0 ArtifactInstall=0 NeedsArtifactReboot=0 reboot=boot ArtifactVerifyReboot=1 ArtifactRollback=0 reboot=boot ArtifactVerifyRollbackReboot=0 ArtifactFailure=0 Cleanup=0"
        "a health check others but not its group may write|others|1/1|Download=0 ArtifactInstall=0 NeedsArtifactReboot=0 reboot=boot ArtifactVerifyReboot=1 ArtifactRollback=0 reboot=boot ArtifactVerifyRollbackReboot=0 ArtifactFailure=0 Cleanup=0"
        "a health check folder anyone may write|folder|1/1|Download=0 ArtifactInstall=0 NeedsArtifactReboot=0 reboot=boot ArtifactVerifyReboot=1 ArtifactRollback=0 reboot=boot ArtifactVerifyRollbackReboot=0 ArtifactFailure=0 Cleanup=0"
        "a sticky folder anyone may write above the checks|sticky-parent|1/1|Download=0 ArtifactInstall=0 NeedsArtifactReboot=0 reboot=boot ArtifactVerifyReboot=1 ArtifactRollback=0 reboot=boot ArtifactVerifyRollbackReboot=0 ArtifactFailure=0 Cleanup=0"
        "a link in place of the health check folder|link|1/1|Download=0 ArtifactInstall=0 NeedsArtifactReboot=0 reboot=boot ArtifactVerifyReboot=1 ArtifactRollback=0 reboot=boot ArtifactVerifyRollbackReboot=0 ArtifactFailure=0 Cleanup=0"
        "a failure after the download|none|1/1|Download=0 ArtifactFailure=0 Cleanup=0"
    )
    local row name kind final steps i=0 t shell
    # The module runs under the machine's /bin/sh and under busybox's, the camera's shell.
    for shell in sh "busybox sh"; do
        for row in "${rows[@]}"; do
            IFS='|' read -r name kind final steps <<<"$row"
            i=$((i + 1))
            new_case "sequence-$i"
            health "$kind"
            echo "case: $name ($shell)"
            run_steps "$name ($shell)" fw-81 "$shell" $steps
            check "$name ($shell): running and next slot are $final" equal \
                "$(status_value running_slot)/$(status_value next_slot)" "$final"
            check "$name ($shell): nothing is left in /dev/shm" shm_clean
            case $kind in
                fail) check "$name ($shell): the failing check is named with its output" \
                    grep -qF "camera-image: health check $CASE/health.d/20-video failed: exit status 3" \
                    "$CASE/ArtifactVerifyReboot.err" ;;
                hang) check "$name ($shell): the hanging check is named" grep -qF \
                    "camera-image: health check $CASE/health.d/20-video did not finish within 2 seconds" \
                    "$CASE/ArtifactVerifyReboot.err" ;;
                unsafe) check "$name ($shell): the check is refused, not run" grep -qF \
                    "camera-image: refused: $CASE/health.d/20-video may be written by others than root (-rwxrwxrwx)" \
                    "$CASE/ArtifactVerifyReboot.err" ;;
            esac
            # A failed state's report begins with one line: state, reason, status.
            case $kind in
                fail) check "$name ($shell): the report begins with the failure line" equal \
                    "$(head -n 1 "$CASE/ArtifactVerifyReboot.err")" \
                    "camera-image: failed in ArtifactVerifyReboot: health check $CASE/health.d/20-video failed: exit status 3 (status 3)" ;;
                hang) check "$name ($shell): the report begins with the failure line" equal \
                    "$(head -n 1 "$CASE/ArtifactVerifyReboot.err")" \
                    "camera-image: failed in ArtifactVerifyReboot: health check $CASE/health.d/20-video did not finish within 2 seconds (status 137)" ;;
                unsafe | others | folder | sticky-parent | link)
                    check "$name ($shell): the report begins with the refusal" equal \
                        "$(head -n 1 "$CASE/ArtifactVerifyReboot.err")" \
                        "camera-image: failed in ArtifactVerifyReboot: refused: $refusal (status 1)"
                    check "$name ($shell): the refused check did not run" not grep -qF \
                        "20-video passed" "$CASE/ArtifactVerifyReboot.err"
                    [ "$kind" = unsafe ] || [ "$kind" = others ] ||
                        check "$name ($shell): no check ran" not grep -q passed \
                            "$CASE/ArtifactVerifyReboot.err" ;;
            esac
        done
    done
    # The queries answer with the one word the client reads.
    new_case queries
    t=$(tree tree fw-81)
    check "NeedsArtifactReboot answers Automatic" equal \
        "$("$NS" "$CASE" "$CASE/modules/camera-image" NeedsArtifactReboot "$t")" Automatic
    check "SupportsRollback answers Yes" equal \
        "$("$NS" "$CASE" "$CASE/modules/camera-image" SupportsRollback "$t")" Yes
    check "an unknown state is ignored" "$NS" "$CASE" "$CASE/modules/camera-image" SomeFutureState "$t"
}

# --- daemon mode: the client against a stand-in of the server's device API -------------

# gen NAME VERSION DATE [DEVICE_TYPE]: an upgrade image NAME.bin and its artifact
# NAME.mender, made by fleet/camera-artifact-gen (for the device type camera by default);
# the artifact's name in NAME.name.
gen() {
    "$UPFW_PACK" --ker "$IMAGES/ker.bin" --ker-version "$2" --ker-date "$3" \
        --fs "$IMAGES/fs.bin" --fs-version "$2" --fs-date "$3" -o "$IMAGES/$1.bin"
    "$SRC/fleet/camera-artifact-gen" -t "${4:-camera}" -o "$IMAGES/$1.mender" \
        "$IMAGES/$1.bin" | cut -d ' ' -f 1 >"$IMAGES/$1.name"
}

# daemon_case NAME REBOOT [TOOL]: new_case, and what the daemon needs besides: the shipped
# identity script (reading a MAC address of the case's), the inventory script in the
# client's inventory folder, and the reboot the client runs (found on its PATH): with
# REBOOT "returns" it asks for the machine to go down and returns at once, as busybox's
# does; with "blocks" it never returns, the machine goes down under it.
daemon_case() {
    new_case "$1" "${3:-}"
    mkdir -p "$CASE/client-identity" "$CASE/client-inventory" "$CASE/bin"
    echo 02:00:00:00:02:26 >"$CASE/mac"
    sed "s|^MAC_FILE=.*|MAC_FILE=$CASE/mac|" "$SRC/fleet/mender-device-identity" \
        >"$CASE/client-identity/mender-device-identity"
    cp "$CASE/inventory" "$CASE/client-inventory/mender-inventory-camera"
    chmod 755 "$CASE/client-identity/mender-device-identity"
    {
        echo '#!/bin/sh'
        echo "echo reboot >>'$CASE/reboots'"
        echo "echo reboot >'$CASE/machine.down'"
        [ "$2" = returns ] || echo 'exec sleep 600'
    } >"$CASE/bin/reboot"
    chmod 755 "$CASE/bin/reboot"
}

# power_cut_tool STEP CUT: the module's tool for a power cut at flash change CUT of STEP:
# the simulator is cut there (killed), and the whole machine goes down with it.
power_cut_tool() {
    local tool=$OUT/update-machine-cut$1-$2
    cat >"$tool" <<SH
#!/bin/sh
[ "\$1" = $1 ] || exec "$UPDATE_SIM" "\$@"
rc=0
UPDATE_SIM_POWERCUT=$2 "$UPDATE_SIM" "\$@" || rc=\$?
[ "\$rc" -eq 137 ] || exit "\$rc"
echo cut >"\$CUT_MACHINE"
exec sleep 600
SH
    chmod 755 "$tool"
    echo "$tool"
}

# deploy NAME [SERVER]: the stand-in server (its records in $CASE/SERVER, by default
# $CASE/server) offers the artifact NAME.mender to the case's camera, whose client runs as
# a daemon until the server has the deployment's final status (bounded: 150 s). Each start
# of the machine runs tests/fleet/client_machine.sh (the client, restarted on request) in
# a PID namespace of its own, so that the machine going down (a reboot, a power cut) ends
# every process of it at once; then camera-sim boots the camera and the machine starts
# again. A start of the slot named in $CASE/failing-slot never reaches userspace: the
# camera is started again at once. With $CASE/restart-when-paused, the client is restarted
# once while the tool waits at its paused flash change (UPDATE_SIM_PAUSE), and the tool
# goes on once the new client has entered its rollback (or its cleanup of a lost state). The server's records are in $SRV;
# $CASE/boots has what each boot started.
deploy() {
    SRV=$CASE/${2:-server}
    mkdir -p "$SRV"
    cp "$IMAGES/$1.mender" "$SRV/artifact.mender"
    cp "$IMAGES/$1.name" "$SRV/artifact.mender.name"
    python3 "$SRC/tests/fleet/server.py" --dir "$SRV" --artifact "$SRV/artifact.mender" \
        --seconds 170 &
    local server=$! waited=0
    while [ ! -f "$SRV/port" ] && [ $waited -lt 100 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    cat >"$CASE/etc/mender.conf" <<JSON
{
  "ServerURL": "http://127.0.0.1:$(cat "$SRV/port")",
  "UpdatePollIntervalSeconds": 1,
  "InventoryPollIntervalSeconds": 1,
  "RetryPollIntervalSeconds": 1
}
JSON
    local deadline=$((SECONDS + 150)) machine down restarted=0 released=0
    : >"$CASE/boots"
    deploy_timed_out=0
    while :; do
        rm -f "$CASE/machine.down"
        CUT_MACHINE=$CASE/machine.down unshare --pid --fork --kill-child=SIGKILL \
            "$NS" "$CASE" env PATH="$CASE/bin:$PATH" bash "$SRC/tests/fleet/client_machine.sh" \
            "$CASE" &
        machine=$!
        while [ ! -e "$CASE/machine.down" ] && [ ! -e "$SRV/done" ] &&
            kill -0 "$machine" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
            if [ -e "$CASE/restart-when-paused" ] && [ -e "$CASE/cam/sim/paused" ]; then
                if [ $restarted = 0 ]; then
                    touch "$CASE/client.restart"
                    restarted=$SECONDS
                elif [ $released = 0 ] && { grep -qE -- \
                    '-> (rollback \[ArtifactRollback\]|cleanup \[Error\])' \
                    "$CASE/daemon.log" || [ $((SECONDS - restarted)) -gt 20 ]; }; then
                    rm -f "$CASE/cam/sim/paused"
                    released=1
                fi
            fi
            sleep 0.1
        done
        if [ -e "$CASE/machine.down" ] && [ $SECONDS -lt $deadline ]; then
            down=$(cat "$CASE/machine.down")
            # init takes a moment to stop every process and reboot; the caller of a
            # reboot that returned runs on meanwhile. A power cut stops everything at once.
            [ "$down" = cut ] || sleep 1
            kill -KILL "$machine" 2>/dev/null || true
            wait "$machine" 2>/dev/null || true
            echo "machine down: $down" >>"$CASE/boots"
            [ "$down" != cut ] || find "$CASE/cam/dev/shm" -mindepth 1 -delete
            local starts=0 started
            while :; do
                started=$("$CAMERA_SIM" boot "$CASE/cam" 2>&1) || true
                echo "$started" >>"$CASE/boots"
                starts=$((starts + 1))
                [ -f "$CASE/failing-slot" ] && [ $starts -lt 10 ] &&
                    grep -q "^boot: kernel ker$(cat "$CASE/failing-slot") " <<<"$started" ||
                    break
                echo "boot: the system stops before userspace" >>"$CASE/boots"
            done
            continue
        fi
        break
    done
    if [ -e "$SRV/done" ]; then
        # The inventory the client sends once the deployment has ended.
        local running
        running=$(status_value running_slot)
        rm -f "$SRV/inventory.json"
        while [ "$(inventory_value running_slot 2>/dev/null)" != "$running" ] &&
            [ $SECONDS -lt $deadline ]; do
            sleep 0.2
        done
    else
        deploy_timed_out=1
    fi
    kill -KILL "$machine" 2>/dev/null || true
    wait "$machine" 2>/dev/null || true
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    echo "server: statuses $(statuses)"
    sed 's/^/server: log: /' "$SRV/deployment.log" 2>/dev/null | grep 'camera-image:\|error' |
        head -n 12 || true
    sed 's/^/camera: /' "$CASE/boots"
}

statuses() { tr '\n' ' ' <"$SRV/statuses" 2>/dev/null | sed 's/ $//'; }
# The statuses the server received, each repeated report once.
distinct_statuses() { uniq "$SRV/statuses" | tr '\n' ' ' | sed 's/ $//'; }
server_log_has() { grep -qF -- "$1" "$SRV/deployment.log"; }
inventory_value() {
    python3 -c 'import json, sys
for a in json.load(open(sys.argv[1])):
    if a["name"] == sys.argv[2]:
        print(a["value"])' "$SRV/inventory.json" "$1"
}
# No payload in the client's data folder, which is on flash: nothing over 100 KiB.
no_payload_on_flash() {
    local big
    big=$(find "$CASE/varlib" -type f -size +100k)
    [ -z "$big" ] || { echo "  on flash: $big"; return 1; }
}
# table NAME: one line of the table of deployments: what the server received, and where
# the camera ended.
table() {
    echo "table: $1 | $(distinct_statuses) | boots: $(grep -c '^boot: kernel' "$CASE/boots") | slot $(status_value running_slot) running, $(status_value next_slot) next"
}

scenario_daemon_commit() {
    gen fw-81 43.7.0.81 2024/2/1
    local reboot
    for reboot in returns blocks; do
        daemon_case "daemon-commit-$reboot" "$reboot"
        echo "case: deployment with a reboot that $reboot"
        # The sample health check passes on the new slot.
        sed 's/^INTERFACE=.*/INTERFACE=lo/' "$SRC/fleet/health.d/50-network" \
            >"$CASE/health.d/50-network"
        chmod 755 "$CASE/health.d/50-network"
        deploy fw-81
        check "$reboot: the deployment ends in time" equal "$deploy_timed_out" 0
        check "$reboot: the server received downloading, installing, rebooting, installing, success" \
            equal "$(distinct_statuses)" "downloading installing rebooting installing success"
        check "$reboot: one reboot, into the new slot" equal \
            "$(grep -v '^machine' "$CASE/boots")" "boot: kernel ker2 rootfs fs2"
        check "$reboot: the camera runs and keeps slot 2" equal \
            "$(status_value running_slot)/$(status_value next_slot)" 2/2
        check "$reboot: later boots start slot 2" boots_slot 2
        check "$reboot: the health check ran" grep -qF \
            "camera-image: health check $CASE/health.d/50-network passed" \
            "$CASE/daemon.log"
        check "$reboot: the inventory gives the new slot's versions" equal \
            "$(inventory_value running_slot) $(inventory_value firmware_version) $(inventory_value kernel_date) $(inventory_value artifact_name)" \
            "2 43.7.0.81 2024/2/1 fw-43.7.0.81"
        check "$reboot: no payload was stored on flash" no_payload_on_flash
        check "$reboot: nothing is left in /dev/shm" shm_clean
        table "success ($reboot)"
    done
}

scenario_daemon_rollback() {
    gen fw-81 43.7.0.81 2024/2/1
    # A health check fails on the new slot: the client rolls back and reboots the camera
    # into the old slot.
    daemon_case daemon-health returns
    echo "case: a failing health check"
    printf '#!/bin/sh\necho "the video service is not running"\nexit 3\n' >"$CASE/health.d/20-video"
    chmod 755 "$CASE/health.d/20-video"
    snapshot before $OLD_SLOT_DEVICES
    deploy fw-81
    check "health: the deployment ends in time" equal "$deploy_timed_out" 0
    check "health: the server received a failure after the reboot" equal \
        "$(distinct_statuses)" "downloading installing rebooting failure"
    check "health: the server's log names the check and its output" server_log_has \
        "camera-image: health check $CASE/health.d/20-video failed: exit status 3"
    check "health: ... and the check's output" server_log_has \
        "camera-image: | the video service is not running"
    check "health: two reboots, into the new slot and back" equal \
        "$(grep -v '^machine' "$CASE/boots" | tr '\n' ' ')" \
        "boot: kernel ker2 rootfs fs2 boot: kernel ker1 rootfs fs1 "
    check "health: the camera runs and keeps slot 1" equal \
        "$(status_value running_slot)/$(status_value next_slot)" 1/1
    check "health: the old slot's partitions are unchanged" cmp_sums before
    check "health: the inventory gives the old slot and the old artifact" equal \
        "$(inventory_value running_slot) $(inventory_value artifact_name)" "1 factory"
    check "health: nothing is left in /dev/shm" shm_clean
    table "failing health check"

    # The machine loses power in the middle of --stream: the client, started again, fails
    # the deployment; the next boot never left the old slot.
    local total
    total=$(count_changes --stream)
    daemon_case daemon-power-cut returns "$(power_cut_tool --stream $((total / 2)))"
    echo "case: power cut at flash change $((total / 2)) of $total of --stream"
    snapshot before $OLD_SLOT_DEVICES
    deploy fw-81
    check "cut: the deployment ends in time" equal "$deploy_timed_out" 0
    check "cut: the machine lost power once" equal "$(grep -c '^machine down: cut' "$CASE/boots")" 1
    check "cut: the server received a failure" equal "$(tail -n 1 "$SRV/statuses")" failure
    check "cut: the camera runs and keeps slot 1" equal \
        "$(status_value running_slot)/$(status_value next_slot)" 1/1
    check "cut: later boots start slot 1" boots_slot 1
    check "cut: the old slot's partitions are unchanged" cmp_sums before
    check "cut: the inventory gives the old slot" equal "$(inventory_value running_slot)" 1
    check "cut: nothing is left in /dev/shm" shm_clean
    table "power cut during --stream"

    # A rollback whose old slot does not come back (here a --next-slot that writes
    # nothing, and a health check that fails on the new slot): the next boot is pointed
    # at the old slot again, ROLLBACK_TRIES (3) times, then the deployment ends as failed
    # and the reboots stop.
    local tool=$OUT/update-no-next-slot
    printf '#!/bin/sh\n[ "$1" = --next-slot ] && exit 0\nexec %s "$@"\n' "$UPDATE_SIM" >"$tool"
    chmod 755 "$tool"
    daemon_case daemon-no-way-back returns "$tool"
    echo "case: the old slot does not come back"
    printf '#!/bin/sh\nexit 3\n' >"$CASE/health.d/20-video"
    chmod 755 "$CASE/health.d/20-video"
    deploy fw-81
    check "no way back: the deployment ends in time" equal "$deploy_timed_out" 0
    check "no way back: the server received a failure" equal "$(tail -n 1 "$SRV/statuses")" failure
    check "no way back: the update's reboot, the rollback's and three more" equal \
        "$(grep -c '^boot: kernel ker2' "$CASE/boots")" 5
    check "no way back: each rollback is reported" equal \
        "$(grep -c 'camera-image: failed in ArtifactVerifyRollbackReboot: the camera runs slot 2, expected slot 1 (the old slot did not come back) (status 1)' "$SRV/deployment.log")" 3
    check "no way back: then the final failure" server_log_has \
        "camera-image: failed in ArtifactVerifyRollbackReboot: the old slot 1 did not come back after 3 rollbacks: the camera runs slot 2 (status 1)"
    check "no way back: the inventory gives the final failure" equal \
        "$(inventory_value last_failure_state) $(inventory_value running_slot)" \
        "ArtifactVerifyRollbackReboot 2"
    table "the old slot does not come back"
}

# counting_camera: the case's camera with a boot loader that counts (bootlimit=2).
counting_camera() {
    rm -rf "$CASE/cam"
    "$CAMERA_SIM" init "$CASE/cam" --set bootlimit=2 >/dev/null
    echo bootcount=yes >>"$CASE/cam/sim/camera.conf"
}

scenario_daemon_fallback() {
    gen fw-81 43.7.0.81 2024/2/1
    gen fw-82 43.7.0.82 2024/3/1
    # The new slot never reaches userspace: after bootlimit starts the boot loader falls
    # back to the old slot, where the client verifies, finds the old slot and rolls back.
    daemon_case daemon-fallback returns
    counting_camera
    echo 2 >"$CASE/failing-slot"
    echo "case: the new slot fails bootlimit starts"
    snapshot before $OLD_SLOT_DEVICES
    deploy fw-81
    check "fallback: the deployment ends in time" equal "$deploy_timed_out" 0
    check "fallback: the server received a failure after the reboot" equal \
        "$(distinct_statuses)" "downloading installing rebooting failure"
    check "fallback: two failed starts of slot 2, the fallback, the rollback's reboot" equal \
        "$(grep -v '^machine' "$CASE/boots" | tr '\n' '|')" \
        "boot: bootcount 1 of bootlimit 2|boot: kernel ker2 rootfs fs2|boot: the system stops before userspace|boot: bootcount 2 of bootlimit 2|boot: kernel ker2 rootfs fs2|boot: the system stops before userspace|boot: bootcount 3 exceeds bootlimit 2: altbootcmd|boot: kernel ker1 rootfs fs1|boot: kernel ker1 rootfs fs1|"
    check "fallback: the server's log begins the failure with its line" server_log_has \
        "camera-image: failed in ArtifactVerifyReboot: the camera runs slot 1, expected slot 2 (the new slot did not come up) (status 1)"
    check "fallback: the camera runs slot 1 with no trial open" equal \
        "$(status_value running_slot)/$(status_value next_slot) trial=$(status_value trial)" \
        "1/1 trial=no"
    check "fallback: the old slot's partitions are unchanged" cmp_sums before
    check "fallback: the inventory gives the last failure" equal \
        "$(inventory_value last_failure_status)|$(inventory_value last_failure_state)|$(inventory_value last_failure_reason)" \
        "1|ArtifactVerifyReboot|the camera runs slot 1, expected slot 2 (the new slot did not come up)"
    check "fallback: ... and the tool's version" equal "$(inventory_value tool_version)" \
        "$("$UPDATE_SIM" --help | sed -n '1s/^.* version: //p')"
    local count
    count=$(status_value bootcount)
    check "fallback: later starts take slot 1" boots_slot 1
    check "fallback: ... without counting" equal "$(status_value bootcount)" "$count"
    table "new slot fails its starts"

    # The next deployment installs, and its success clears the failure.
    rm "$CASE/failing-slot"
    echo "case: a deployment after the fallback"
    deploy fw-82 server-2
    check "after the fallback: the next deployment succeeds" equal "$(distinct_statuses)" \
        "downloading installing rebooting installing success"
    check "after the fallback: the camera runs slot 2, committed" equal \
        "$(status_value running_slot)/$(status_value next_slot) trial=$(status_value trial) $(status_value fs2_version)" \
        "2/2 trial=no 43.7.0.82"
    check "after the fallback: the inventory has no failure" equal \
        "$(inventory_value last_failure_status)$(inventory_value last_failure_reason) $(inventory_value firmware_version)" \
        " 43.7.0.82"
    check "after the fallback: the failure record is gone" not test -e "$FAILURE_RECORD"
    table "a deployment after the fallback"
}

# pause_tool STEP N: the module's tool for a client restarted while STEP (--stream or
# --activate) writes: the camera's first STEP waits before its flash change N (UPDATE_SIM_PAUSE)
# until the test lets it go on.
pause_tool() {
    local tool=$OUT/update-pause$1-$2
    cat >"$tool" <<SH
#!/bin/sh
if [ "\$1" = "$1" ] && [ ! -e "\$UPDATE_SIM_ROOT/paused-once" ]; then
    : >"\$UPDATE_SIM_ROOT/paused-once"
    UPDATE_SIM_PAUSE=$2
    export UPDATE_SIM_PAUSE
fi
exec "$UPDATE_SIM" "\$@"
SH
    chmod 755 "$tool"
    echo "$tool"
}

scenario_daemon_restart() {
    gen fw-81 43.7.0.81 2024/2/1
    local streamed activated
    streamed=$(count_changes --stream)
    activated=$(count_changes --activate)
    # The client is restarted while the tool writes. During --stream the old client's
    # end of the stream closes with it: the stream is cut short, the new client fails the
    # Download and nothing points the next boot at the new slot (no reboot). During
    # --activate the new client rolls back, its --next-slot waiting for the tool's flash
    # lock; one reboot. The camera ends on the slot the server was told of (failure: the
    # old one), with no endless reboots.
    # step | flash change at which it is paused | reboots
    local rows=("--stream|1|0" "--stream|$((streamed / 2))|0" "--stream|$streamed|0"
        "--activate|1|1" "--activate|$activated|1")
    local row step at reboots
    for row in "${rows[@]}"; do
        IFS='|' read -r step at reboots <<<"$row"
        daemon_case "daemon-restart$step-$at" returns "$(pause_tool "$step" "$at")"
        touch "$CASE/restart-when-paused"
        echo "case: the client restarted at flash change $at of $step"
        snapshot before $OLD_SLOT_DEVICES
        deploy fw-81
        check "restart at $step $at: the deployment ends in time" equal "$deploy_timed_out" 0
        check "restart at $step $at: the client was restarted once" equal \
            "$(grep -c '^client restarted' "$CASE/boots")" 1
        check "restart at $step $at: the server received a failure" equal \
            "$(tail -n 1 "$SRV/statuses")" failure
        check "restart at $step $at: $reboots reboot(s), into the old slot" equal \
            "$(grep '^boot:' "$CASE/boots" | sort -u) $(grep -c '^boot:' "$CASE/boots")" \
            "$([ "$reboots" = 0 ] || echo "boot: kernel ker1 rootfs fs1") $reboots"
        check "restart at $step $at: the camera runs and keeps slot 1" equal \
            "$(status_value running_slot)/$(status_value next_slot)" 1/1
        check "restart at $step $at: later boots start slot 1" boots_slot 1
        check "restart at $step $at: the old slot's partitions are unchanged" cmp_sums before
        check "restart at $step $at: the inventory gives slot 1 and the failure" equal \
            "$(inventory_value running_slot) $(inventory_value artifact_name) $(inventory_value last_failure_status)" \
            "1 factory 1"
        check "restart at $step $at: nothing is left in /dev/shm" shm_clean
        table "client restarted at flash change $at of $step"
    done
}

# state_cut_module STATE: the module of the case wrapped so that the machine loses power
# once, right after the module's first run of STATE has done its work and before the
# client learns how it ended. A power cut empties /dev/shm (RAM).
state_cut_module() {
    mv "$CASE/modules/camera-image" "$CASE/module-real"
    cat >"$CASE/modules/camera-image" <<SH
#!/bin/sh
rc=0
sh "$CASE/module-real" "\$@" || rc=\$?
if [ "\$1" = "$1" ] && [ ! -e "$CASE/state-cut" ]; then
    : >"$CASE/state-cut"
    echo cut >"\$CUT_MACHINE"
    exec sleep 600
fi
exit \$rc
SH
    chmod 755 "$CASE/modules/camera-image"
}

scenario_daemon_power_states() {
    gen fw-81 43.7.0.81 2024/2/1
    # state | health checks (pass, or fail: the client rolls back) | the server's final
    # status | the slot the camera ends on, running and next. The client fails a
    # deployment whose state was cut before it learnt the result and rolls back what was
    # installed; a cut in the Cleanup after a commit it reports as a failure although
    # the new slot is committed, and the camera keeps it (its inventory says so). The
    # machine is started a bounded number of times.
    local rows=(
        "Download|pass|failure|1"
        "ArtifactInstall|pass|failure|1"
        "ArtifactVerifyReboot|pass|failure|1"
        "ArtifactCommit|pass|failure|1"
        "Cleanup|pass|failure|2"
        "ArtifactRollback|fail|failure|1"
        "ArtifactVerifyRollbackReboot|fail|failure|1"
        "ArtifactFailure|fail|failure|1"
        "Cleanup|fail|failure|1"
    )
    local row state kind want slot
    for row in "${rows[@]}"; do
        IFS='|' read -r state kind want slot <<<"$row"
        daemon_case "daemon-cut-$state-$kind" returns
        state_cut_module "$state"
        sed 's/^INTERFACE=.*/INTERFACE=lo/' "$SRC/fleet/health.d/50-network" \
            >"$CASE/health.d/50-network"
        chmod 755 "$CASE/health.d/50-network"
        if [ "$kind" = fail ]; then
            printf '#!/bin/sh\nexit 3\n' >"$CASE/health.d/60-video"
            chmod 755 "$CASE/health.d/60-video"
        fi
        echo "case: power cut in $state (health checks $kind)"
        snapshot before $OLD_SLOT_DEVICES
        deploy fw-81
        local name="cut in $state ($kind)" artifact=factory
        [ "$slot" = 1 ] || artifact=fw-43.7.0.81
        check "$name: the deployment ends in time" equal "$deploy_timed_out" 0
        check "$name: the machine lost power there" test -e "$CASE/state-cut"
        check "$name: the server's final status" equal "$(tail -n 1 "$SRV/statuses")" "$want"
        check "$name: at most four starts of the machine" test \
            "$(grep -c '^boot: kernel' "$CASE/boots")" -le 4
        check "$name: the camera runs and keeps slot $slot, with no trial open" equal \
            "$(status_value running_slot)/$(status_value next_slot)" "$slot/$slot"
        check "$name: the inventory gives slot $slot and its artifact" equal \
            "$(inventory_value running_slot) $(inventory_value artifact_name)" "$slot $artifact"
        check "$name: later boots start slot $slot" boots_slot "$slot"
        if [ "$slot" = 1 ]; then
            check "$name: the old slot's partitions are unchanged" cmp_sums before
            check "$name: the inventory gives a failure" test -n \
                "$(inventory_value last_failure_reason)"
        fi
        table "power cut in $state ($kind)"
    done
}

# A camera without the client: the init's commit (as the README shows it) ends a trial
# that fell back, whatever the application answers; until then every start counts.
scenario_no_client() {
    pack fw-81 43.7.0.81 2024/2/1
    new_case no-client
    counting_camera
    cat >"$CASE/init-commit" <<SH
# the application answers: keep this firmware; after a fallback, keep the old slot the
# boot loader came back to, whatever the application answers
status=\$($UPDATE_SIM --status)
count=\$(echo "\$status" | sed -n 's/^bootcount=//p')
limit=\$(echo "\$status" | sed -n 's/^bootlimit=//p')
if false || [ "\${count:-0}" -gt "\${limit:-0}" ]; then
    $UPDATE_SIM --commit
fi
SH
    export UPDATE_SIM_ROOT=$CASE/cam
    cp "$IMAGES/fw-81.bin" "$CASE/cam/dev/shm/updateFM.bin"
    "$UPDATE_SIM" -u >/dev/null 2>&1
    check "the update starts a trial" equal "$(status_value trial)" yes
    # Slot 2 never reaches userspace (nothing runs the init): each start counts.
    local n out
    for n in 1 2; do
        out=$("$CAMERA_SIM" boot --fail "$CASE/cam")
        check "start $n of slot 2 counts" equal "$(head -n 1 <<<"$out")" \
            "boot: bootcount $n of bootlimit 2"
    done
    # The fallback's start runs the old slot's init, whose application does not answer.
    boot
    check "the third start falls back to slot 1" equal "$boot_out" \
        "$(printf '%s\n' "boot: bootcount 3 exceeds bootlimit 2: altbootcmd" \
            "boot: kernel ker1 rootfs fs1")"
    out=$(sh "$CASE/init-commit")
    check "the init's commit keeps slot 1" equal "$out" \
        "Slot 2 on trial did not come up: slot 1 is kept"
    check "no trial is open" equal "$(status_value running_slot)/$(status_value next_slot) trial=$(status_value trial) bootcount=$(status_value bootcount)" \
        "1/1 trial=no bootcount=0"
    local before
    before=$("$CAMERA_SIM" env "$CASE/cam")
    check "later starts take slot 1" boots_slot 1
    check "... and count nothing: the environment is not written" equal \
        "$("$CAMERA_SIM" env "$CASE/cam")" "$before"
    check "the init's commit does nothing then" equal "$(sh "$CASE/init-commit")" ""
    cp "$IMAGES/fw-81.bin" "$CASE/cam/dev/shm/updateFM.bin"
    check "the next update installs" "$UPDATE_SIM" -u
    unset UPDATE_SIM_ROOT
}

# A deployment of a 40 MiB image (kernel and file system filling the full camera's
# partitions but a block each) on a camera whose /dev/shm is 512 KiB: the payload goes
# from the client's stream into the tool, never into RAM or onto the data partition.
scenario_daemon_large() {
    head -c $((8 * 1048576 - 131072)) /dev/urandom >"$IMAGES/ker-large.bin"
    head -c $((32 * 1048576 - 131072)) /dev/urandom >"$IMAGES/fs-large.bin"
    "$UPFW_PACK" --ker "$IMAGES/ker-large.bin" --ker-version 43.7.0.81 --ker-date 2024/2/1 \
        --fs "$IMAGES/fs-large.bin" --fs-version 43.7.0.81 --fs-date 2024/2/1 \
        -o "$IMAGES/fw-large.bin"
    "$SRC/fleet/camera-artifact-gen" -t camera -o "$IMAGES/fw-large.mender" \
        "$IMAGES/fw-large.bin" | cut -d ' ' -f 1 >"$IMAGES/fw-large.name"
    daemon_case daemon-large returns
    rm -rf "$CASE/cam"
    "$CAMERA_SIM" init "$CASE/cam" --profile full >/dev/null
    echo 512k >"$CASE/shm-size"
    echo "case: a $(wc -c <"$IMAGES/fw-large.bin") byte image, /dev/shm of 512 KiB"
    deploy fw-large
    check "large: the deployment ends in time" equal "$deploy_timed_out" 0
    check "large: the server received success" equal "$(distinct_statuses)" \
        "downloading installing rebooting installing success"
    check "large: the camera runs and keeps slot 2 with the new image" equal \
        "$(status_value running_slot)/$(status_value next_slot) $(status_value fs2_version)" \
        "2/2 43.7.0.81"
    check "large: later boots start slot 2" boots_slot 2
    echo "measure: peak /dev/shm use during the deployment: $(cat "$CASE/shm-peak") KiB"
    check "large: nothing of the payload in /dev/shm at any time" equal \
        "$(cat "$CASE/shm-peak")" 0
    check "large: no payload was stored on flash" no_payload_on_flash
    table "a 40 MiB image, /dev/shm of 512 KiB"
}

scenario_daemon_refused() {
    gen fw-79 43.7.0.79 2023/12/1
    gen fw-81-other 43.7.0.81 2024/2/1 camera-other
    # An image the tool's gate refuses (older than the running one): the deployment fails
    # with the tool's reason; nothing is written.
    daemon_case daemon-gate returns
    echo "case: an image the gate refuses"
    snapshot before $PARTITION_DEVICES
    deploy fw-79
    check "gate: the deployment ends in time" equal "$deploy_timed_out" 0
    check "gate: the server received a failure of the download" equal \
        "$(distinct_statuses)" "downloading failure"
    check "gate: the server's log has the tool's status" server_log_has \
        "camera-image: $UPDATE_SIM --stream: exit status 240"
    check "gate: ... and the result log's reason" server_log_has \
        "camera-image: result log: code -16 (0xfffffff0): The time of update_firmware[2023.12.1] < cur_firmware[2024.1.15]"
    # A failed Download is not rolled back: nothing pointed the next boot elsewhere, and
    # the camera is not rebooted.
    check "gate: the camera was not rebooted" equal "$(cat "$CASE/boots")" ""
    check "gate: the camera keeps slot 1" equal \
        "$(status_value running_slot)/$(status_value next_slot)" 1/1
    check "gate: the camera keeps its partitions' bytes" cmp_sums before
    check "gate: nothing is left in /dev/shm" shm_clean
    table "image refused by the gate"

    # An artifact for another device type: the client refuses it by its depends before
    # the module sees the payload.
    daemon_case daemon-depends returns
    echo "case: an artifact for another device type"
    snapshot before $PARTITION_DEVICES
    deploy fw-81-other
    check "depends: the deployment ends in time" equal "$deploy_timed_out" 0
    check "depends: the server received a failure" equal "$(tail -n 1 "$SRV/statuses")" failure
    check "depends: the module never ran" not grep -qF "camera-image:" "$CASE/daemon.log"
    check "depends: the camera was not rebooted" equal "$(cat "$CASE/boots")" ""
    check "depends: the camera keeps its partitions' bytes" cmp_sums before
    table "artifact refused by its depends"
}

# The artifact generator: what it reads from the image's header, the keys it signs with,
# the images it refuses; and a client that verifies signatures.
scenario_artifact_gen() {
    gen fw-81 43.7.0.81 2024/2/1
    local read
    read=$(mender-artifact read "$IMAGES/fw-81.mender" 2>/dev/null)
    check "the name comes from the file system's version" equal "$(cat "$IMAGES/fw-81.name")" \
        fw-43.7.0.81
    check "the device type" contains <(echo "$read") "Compatible devices: '[camera]'"
    local p
    for p in "camera-image.firmware.version: 43.7.0.81" "camera-image.fs.version: 43.7.0.81" \
        "camera-image.fs.date: 2024/2/1" "camera-image.ker.version: 43.7.0.81" \
        "camera-image.ker.date: 2024/2/1"; do
        check "provides $p" contains <(echo "$read") "$p"
    done
    check "an install clears the provides of the one before" contains <(echo "$read") \
        'Clears Provides: ["camera-image.*"'
    check "the one file is the image" contains <(echo "$read") "name:     fw-81.bin"

    # Keys: the kinds mender-artifact 3.9 signs with, and the PKCS#8 form OpenSSL 3
    # writes by default, which the generator refuses with a way out.
    local keys=$OUT/keys
    mkdir -p "$keys"
    openssl genrsa -traditional -out "$keys/rsa.pem" 3072 2>/dev/null
    openssl rsa -in "$keys/rsa.pem" -pubout -out "$keys/rsa.pub" 2>/dev/null
    openssl ecparam -genkey -name prime256v1 -noout -out "$keys/ec.pem" 2>/dev/null
    openssl ec -in "$keys/ec.pem" -pubout -out "$keys/ec.pub" 2>/dev/null
    openssl genpkey -algorithm ed25519 -out "$keys/ed25519.pem" 2>/dev/null
    local kind out
    for kind in rsa ec; do
        "$SRC/fleet/camera-artifact-gen" -t camera -k "$keys/$kind.pem" \
            -o "$IMAGES/signed-$kind.mender" "$IMAGES/fw-81.bin" >/dev/null
        check "signed with a $kind key: verified with its public key" contains \
            <(mender-artifact read -k "$keys/$kind.pub" "$IMAGES/signed-$kind.mender" 2>/dev/null) \
            "Signature: signed and verified correctly"
    done
    out=$("$SRC/fleet/camera-artifact-gen" -t camera -k "$keys/ed25519.pem" \
        -o "$IMAGES/ed.mender" "$IMAGES/fw-81.bin" 2>&1) && fail "a PKCS#8 key is refused"
    check "a PKCS#8 key is refused with the conversion" contains <(echo "$out") \
        "is a PKCS#8 key, which mender-artifact 3.9 refuses"
    check "... and writes no artifact" not test -e "$IMAGES/ed.mender"

    # What is no upgrade image.
    head -c 4096 /dev/zero >"$IMAGES/zeros.bin"
    out=$("$SRC/fleet/camera-artifact-gen" -t camera -o "$IMAGES/zeros.mender" \
        "$IMAGES/zeros.bin" 2>&1) && fail "a file of zeros is refused"
    check "a file of zeros is no upgrade image" contains <(echo "$out") \
        "is no upgrade image: header entry 0 is named '', not 'cmd'"
    head -c 3000 "$IMAGES/fw-81.bin" >"$IMAGES/cut.bin"
    out=$("$SRC/fleet/camera-artifact-gen" -t camera -o "$IMAGES/cut.mender" \
        "$IMAGES/cut.bin" 2>&1) && fail "a cut image is refused"
    check "a cut image is refused" contains <(echo "$out") "is cut short"

    # A client with ArtifactVerifyKey takes only artifacts signed with its key; one
    # without takes unsigned ones too.
    new_case verify-key
    cp "$keys/rsa.pub" "$CASE/etc/artifact-verify-key.pem"
    echo '{"ArtifactVerifyKey": "/etc/mender/artifact-verify-key.pem"}' >"$CASE/etc/mender.conf"
    client unsigned install "$IMAGES/fw-81.mender"
    check "with a verify key: an unsigned artifact is refused" equal "$client_rc" 1
    check "with a verify key: the camera keeps its slot" boots_slot 1
    client signed install "$IMAGES/signed-rsa.mender"
    check "with a verify key: the signed artifact installs" equal "$client_rc" 0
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
    local version
    version=$("$UPDATE_SIM" --help | sed -n '1s/^.* version: //p')
    check "--status's lines, the running slot's versions, the tool's version" equal "$out" \
        "$(status; printf '%s\n' firmware_version=43.7.0.80 firmware_date=2024/1/15 \
            kernel_version=43.7.0.80 kernel_date=2024/1/15 "tool_version=$version")"
    # The module's record of a failure is added as it is; a link there is not followed.
    printf '%s\n' last_failure_status=254 last_failure_state=ArtifactInstall \
        "last_failure_reason=update -u: verify update firmware faild!" "other=line" \
        >"$FAILURE_RECORD"
    check "the last failure's status, state and reason come last" equal \
        "$(UPDATE_SIM_ROOT=$CASE/cam "$CASE/inventory" | tail -n 4)" \
        "$(printf '%s\n' "tool_version=$version" last_failure_status=254 \
            last_failure_state=ArtifactInstall \
            "last_failure_reason=update -u: verify update firmware faild!")"
    mv "$FAILURE_RECORD" "$CASE/record"
    ln -s "$CASE/record" "$FAILURE_RECORD"
    check "a link at the record's path is not read" not grep -q last_failure \
        <(UPDATE_SIM_ROOT=$CASE/cam "$CASE/inventory")

    # The identity script: the MAC address, lower case; anything that is no address of
    # this camera is refused. MAC file's text | exit status | output.
    local rows=(
        "02:1A:2b:3C:4d:5E|0|mac=02:1a:2b:3c:4d:5e"
        "00:00:00:00:00:00|1|"
        "ff:ff:ff:ff:ff:ff|1|"
        "02:1a:2b:3c:4d|1|"
        "|1|"
    )
    local row mac want_rc want_out got_rc got_out shell
    sed "s|^MAC_FILE=.*|MAC_FILE=$CASE/mac|" "$SRC/fleet/mender-device-identity" >"$CASE/identity"
    for shell in sh "busybox sh"; do
        for row in "${rows[@]}" "missing|1|"; do
            IFS='|' read -r mac want_rc want_out <<<"$row"
            if [ "$mac" = missing ]; then rm -f "$CASE/mac"; else echo "$mac" >"$CASE/mac"; fi
            got_rc=0
            got_out=$($shell "$CASE/identity" 2>/dev/null) || got_rc=$?
            check "identity ($shell) of '$mac'" equal "$got_rc:$got_out" "$want_rc:$want_out"
        done
        check "the start script is a script of $shell" $shell -n "$SRC/fleet/S95mender"
    done
}

case $SCENARIO in
    install-commit) scenario_install_commit ;;
    install-rollback) scenario_install_rollback ;;
    refused-images) scenario_refused_images ;;
    power-cut) scenario_power_cut ;;
    second-install) scenario_second_install ;;
    busy-lock) scenario_busy_lock ;;
    image-path) scenario_image_path ;;
    state-sequences) scenario_state_sequences ;;
    inventory) scenario_inventory ;;
    artifact-gen) scenario_artifact_gen ;;
    daemon-commit) scenario_daemon_commit ;;
    daemon-rollback) scenario_daemon_rollback ;;
    daemon-refused) scenario_daemon_refused ;;
    daemon-fallback) scenario_daemon_fallback ;;
    daemon-restart) scenario_daemon_restart ;;
    daemon-power-states) scenario_daemon_power_states ;;
    no-client) scenario_no_client ;;
    daemon-large) scenario_daemon_large ;;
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

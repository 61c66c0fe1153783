#!/bin/sh
# The package step's wait for the package manager's lock (scripts/packages.sh), on lock
# files of its own: a lock that another process holds with fcntl, as apt and dpkg take
# it, is waited for with a line saying so; one held past the bound fails the wait.
# Usage: apt_lock_test.sh OUT
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
command -v python3 >/dev/null || {
    echo "SKIP: python3 (which holds the test's lock) is not installed"
    exit 77
}
out=$1
rm -rf "$out"
mkdir -p "$out"
: >"$out/lock-frontend"
: >"$out/lists-lock"
failures=0
check() {
    what=$1
    shift
    if "$@"; then echo "PASS: $what"; else echo "FAIL: $what" && failures=$((failures + 1)); fi
}

# hold FILE SECONDS: FILE locked by another process (python3) for SECONDS, from now on.
hold() {
    rm -f "$out/held"
    python3 -c 'import fcntl, sys, time
f = open(sys.argv[1], "w")
fcntl.lockf(f, fcntl.LOCK_EX)
open(sys.argv[3], "w").close()
time.sleep(float(sys.argv[2]))' "$1" "$2" "$out/held" &
    locker=$!
    while [ ! -e "$out/held" ]; do sleep 0.1; done
}

# waits SECONDS: the wait of packages.sh, at most SECONDS, on the test's lock files;
# status in $rc, output in $out/wait.out.
waits() {
    rc=0
    (
        export APT_LOCK_FILES="$out/absent $out/lock-frontend $out/lists-lock"
        export UPDATE_APT_LOCK_WAIT="$1"
        # shellcheck source=scripts/packages.sh
        . "$src/scripts/packages.sh"
        wait_for_apt_locks
    ) >"$out/wait.out" 2>&1 || rc=$?
}

waits 5
check "no lock held: no wait, no line" test "$rc" = 0 -a ! -s "$out/wait.out"

hold "$out/lists-lock" 2
started=$(date +%s)
waits 30
check "a held lock is waited for" [ "$rc" = 0 ]
check "... until it is free" [ $(($(date +%s) - started)) -ge 1 ]
check "... with a line naming the holder" grep -qx \
    "Waiting for the package manager: process $locker (python3) holds its lock (at most 30 s)" \
    "$out/wait.out"
check "... and one when it is free" grep -q "^The package manager's lock is free (waited [0-9]* s)$" \
    "$out/wait.out"
wait "$locker"

hold "$out/lock-frontend" 10
waits 1
check "a lock held past the bound fails the wait" [ "$rc" = 1 ]
check "... saying so" grep -qx \
    "The package manager's lock is still held by process $locker (python3) after 1 s" \
    "$out/wait.out"
kill "$locker" 2>/dev/null || true
wait "$locker" 2>/dev/null || true

[ "$failures" -eq 0 ] || exit 1

#!/bin/bash
# What the real-kernel test needs from outside, fetched before the tests run (by
# scripts/test.sh): the host packages of the machine (qemu, the cross compiler; apt-get,
# as root or through sudo, waiting for the package manager's lock), the armhf
# architecture for the arm machine, and Debian's kernel, headers, kernel build tools,
# kernel source and busybox, downloaded with apt-get download and unpacked with dpkg-deb
# into the cache (nothing of them is installed). The test itself (run.sh) never installs
# or downloads; without what this fetches it reports itself skipped.
#
# Usage: fetch.sh [--arch x86|arm] [--cache DIR] [--check]
#
# The cache is DIR, else UPDATE_VM_CACHE, else build/vm/cache, the presets' (a build
# configured otherwise names its own in its UPDATE_VM_CACHE). --check fetches nothing:
# status 0 when the cache already holds the machine's downloads, 1 otherwise.
set -euo pipefail

SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
ARCH=x86 CACHE="" CHECK=""
note() { echo "vm: $*"; }
die() {
    echo "vm: error: $*" >&2
    exit 2
}
vm_skip() { die "$*"; }

while [ $# -gt 0 ]; do
    case $1 in
        --arch) ARCH=${2:?--arch needs a value} && shift ;;
        --cache) CACHE=${2:?--cache needs a value} && shift ;;
        --check) CHECK=1 ;;
        *) die "unknown argument $1 (usage: fetch.sh [--arch x86|arm] [--cache DIR] [--check])" ;;
    esac
    shift
done
VM_CACHE=${CACHE:-${UPDATE_VM_CACHE:-$SRC/build/vm/cache}}

# shellcheck source=prepare.sh
. "$SRC/tests/vm/prepare.sh"
vm_select_arch "$ARCH"
if [ -n "$CHECK" ]; then
    vm_fetched
    exit
fi
mkdir -p "$VM_CACHE"
# The unpacked headers' makefiles are pointed at the cache by its path, which must hold
# from whatever folder the kernel's build later runs in.
VM_CACHE=$(cd "$VM_CACHE" && pwd)
exec 9> "$VM_CACHE/lock"
flock 9
vm_fetch
note "the $ARCH machine's packages are in $VM_CACHE"

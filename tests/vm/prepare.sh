# Preparation of the virtual machine, sourced by run.sh: packages, the kernel and its
# modules, the static `update`, the guest's tools and the base initramfs. Everything is
# cached under $VM_CACHE, keyed by what it was made from, so a rerun only boots.
#
# Expects: SRC (the source tree), VM_CACHE, and the function `note` from run.sh.

VM_KERNEL_SERIES=6.1

# Installs the host packages that are missing. apt-get update runs once, only when
# something has to be installed.
vm_install_packages() {
    local missing=()
    command -v qemu-system-x86_64 > /dev/null || missing+=(qemu-system-x86)
    is_static /bin/busybox || missing+=(busybox-static)
    command -v cpio > /dev/null || missing+=(cpio)
    command -v make > /dev/null || missing+=(make)
    command -v g++ > /dev/null || missing+=(g++)
    command -v cmake > /dev/null || missing+=(cmake)
    command -v ninja > /dev/null || missing+=(ninja-build)
    if [ ${#missing[@]} -gt 0 ]; then
        note "installing ${missing[*]}"
        apt_get_update_once
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" \
            > "$VM_CACHE/apt-install.log" 2>&1 ||
            die "apt-get install ${missing[*]} failed (see $VM_CACHE/apt-install.log)"
    fi
}

# True for an existing executable without a dynamic loader.
is_static() {
    local out
    [ -x "$1" ] || return 1
    out=$(LC_ALL=C ldd "$1" 2>&1 || true)
    [[ $out == *"not a dynamic executable"* ]]
}

apt_get_update_once() {
    if [ -z "${VM_APT_UPDATED:-}" ]; then
        apt-get update > "$VM_CACHE/apt-update.log" 2>&1 || die "apt-get update failed"
        VM_APT_UPDATED=1
    fi
}

# The candidate version of a package, or nothing.
apt_candidate() {
    apt-cache policy "$1" 2> /dev/null | sed -n 's/^ *Candidate: //p' | grep -v '(none)' || true
}

# Reads the kernel ABI from the dependency of linux-image-amd64 and checks that the
# headers and the source package come in the same version. Sets VM_ABI and VM_KVER.
vm_resolve_kernel() {
    local meta_version depends
    meta_version=$(apt_candidate linux-image-amd64)
    if [ -z "$meta_version" ]; then
        apt_get_update_once
        meta_version=$(apt_candidate linux-image-amd64)
    fi
    [ -n "$meta_version" ] || die "no candidate for linux-image-amd64 in the package lists"
    depends=$(apt-cache show "linux-image-amd64=$meta_version" | sed -n 's/^Depends: //p' | head -n 1)
    VM_ABI=$(echo "$depends" | grep -o 'linux-image-[0-9][^ ,]*-amd64' | head -n 1 |
        sed 's/^linux-image-//')
    VM_KVER=$(echo "$depends" | grep -o "linux-image-$VM_ABI (= [^)]*)" | sed 's/.*(= \(.*\))/\1/')
    [ -n "$VM_ABI" ] && [ -n "$VM_KVER" ] ||
        die "cannot read the kernel ABI from linux-image-amd64's dependency: '$depends'"
    local headers source
    headers=$(apt_candidate "linux-headers-$VM_ABI")
    source=$(apt_candidate "linux-source-$VM_KERNEL_SERIES")
    if [ "$headers" != "$VM_KVER" ] || [ "$source" != "$VM_KVER" ]; then
        die "kernel packages do not match: linux-image-$VM_ABI $VM_KVER," \
            "linux-headers-$VM_ABI ${headers:-missing}," \
            "linux-source-$VM_KERNEL_SERIES ${source:-missing}"
    fi
    note "kernel $VM_ABI ($VM_KVER)"
}

download_kernel_packages() {
    (cd "$1/debs" && apt-get download "linux-image-$VM_ABI=$VM_KVER" \
        "linux-source-$VM_KERNEL_SERIES=$VM_KVER") > "$1/download.log" 2>&1
}

# The kernel image and its modules, unpacked from the package, and the headers,
# installed for the out-of-tree build.
vm_prepare_kernel() {
    local dir="$VM_CACHE/kernel-$VM_KVER"
    if [ ! -f "$dir/done" ]; then
        rm -rf "$dir"
        mkdir -p "$dir/debs"
        note "downloading linux-image-$VM_ABI and linux-source-$VM_KERNEL_SERIES"
        if ! download_kernel_packages "$dir"; then
            # Package lists older than the archive name versions it no longer serves.
            [ -z "${VM_APT_UPDATED:-}" ] ||
                die "apt-get download of the kernel packages failed (see $dir/download.log)"
            apt_get_update_once
            vm_resolve_kernel
            vm_prepare_kernel
            return
        fi
        dpkg-deb -x "$dir"/debs/linux-image-*.deb "$dir/image"
        # Only the command-line partition parser is needed from the whole source tree.
        dpkg-deb --fsys-tarfile "$dir"/debs/linux-source-*.deb |
            tar -xO "./usr/src/linux-source-$VM_KERNEL_SERIES.tar.xz" |
            tar -xJ -C "$dir" "linux-source-$VM_KERNEL_SERIES/drivers/mtd/parsers/cmdlinepart.c" ||
            die "cannot unpack cmdlinepart.c from linux-source-$VM_KERNEL_SERIES"
        rm -rf "$dir/debs"
        touch "$dir/done"
    fi
    VM_KERNEL_DIR="$dir"
    VM_VMLINUZ="$dir/image/boot/vmlinuz-$VM_ABI"
    [ -f "$VM_VMLINUZ" ] || die "no kernel image in linux-image-$VM_ABI"

    if [ ! -e "/lib/modules/$VM_ABI/build/Makefile" ]; then
        note "installing linux-headers-$VM_ABI"
        apt_get_update_once
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
            "linux-headers-$VM_ABI=$VM_KVER" > "$VM_CACHE/apt-headers.log" 2>&1 ||
            die "apt-get install linux-headers-$VM_ABI failed (see $VM_CACHE/apt-headers.log)"
    fi
}

# The kernel's own cmdlinepart.c, built out of tree: the packaged kernel lacks the parser,
# and without it the partitions would carry nandsim's generic names.
vm_build_cmdlinepart() {
    local dir="$VM_KERNEL_DIR/cmdlinepart"
    if [ ! -f "$dir/cmdlinepart.ko" ]; then
        mkdir -p "$dir"
        cp "$VM_KERNEL_DIR/linux-source-$VM_KERNEL_SERIES/drivers/mtd/parsers/cmdlinepart.c" "$dir/"
        echo 'obj-m := cmdlinepart.o' > "$dir/Makefile"
        make -C "/lib/modules/$VM_ABI/build" M="$dir" modules > "$dir/build.log" 2>&1 ||
            die "building cmdlinepart.ko failed (see $dir/build.log)"
    fi
    VM_CMDLINEPART="$dir/cmdlinepart.ko"
}

# The release `update`: the camera's platform, static, for x86_64.
vm_build_update() {
    local dir="$VM_CACHE/update-static"
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S "$SRC" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUPDATE_STATIC=ON \
            -DUPDATE_BUILD_TESTS=OFF > "$VM_CACHE/update-configure.log" 2>&1 ||
            die "configuring the static update failed (see $VM_CACHE/update-configure.log)"
    fi
    cmake --build "$dir" --target update > "$VM_CACHE/update-build.log" 2>&1 ||
        die "building the static update failed (see $VM_CACHE/update-build.log)"
    VM_UPDATE="$dir/update"
    is_static "$VM_UPDATE" || die "$VM_UPDATE is not a static executable"
}

VM_GUEST_CXXFLAGS="-std=c++20 -O2 -static -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-sign-conversion -Werror -D_FILE_OFFSET_BITS=64 -D_GNU_SOURCE"

# The guest's own programs: flash_erase, the exit helper and the MTD probe.
vm_build_guest_tools() {
    local dir="$VM_CACHE/guest-tools"
    mkdir -p "$dir"
    local guest="$SRC/tests/vm/guest"
    # shellcheck disable=SC2086
    {
        build_if_newer "$dir/flash_erase" "$guest/flash_erase.cpp" -- \
            g++ $VM_GUEST_CXXFLAGS -o "$dir/flash_erase" "$guest/flash_erase.cpp"
        build_if_newer "$dir/vm-exit" "$guest/vm_exit.cpp" -- \
            g++ $VM_GUEST_CXXFLAGS -o "$dir/vm-exit" "$guest/vm_exit.cpp"
        build_if_newer "$dir/probe" "$SRC/tests/vm/probe.cpp" "$SRC/tests/vm/probe.h" \
            "$SRC/tests/vm/probe_linux_main.cpp" "$SRC/src/platform/linux.cpp" \
            "$SRC/src/platform/sys.h" -- \
            g++ $VM_GUEST_CXXFLAGS -I"$SRC/src" -I"$SRC/tests" -o "$dir/probe" \
            "$SRC/tests/vm/probe.cpp" "$SRC/tests/vm/probe_linux_main.cpp" \
            "$SRC/src/platform/linux.cpp"
    }
    VM_TOOLS="$dir"
}

# build_if_newer OUTPUT INPUT... -- COMMAND...
build_if_newer() {
    local out=$1
    shift
    local stale=0
    [ -f "$out" ] || stale=1
    while [ "$1" != "--" ]; do
        [ "$1" -nt "$out" ] && stale=1
        shift
    done
    shift
    if [ $stale = 1 ]; then
        "$@" > "$out.log" 2>&1 || die "building $(basename "$out") failed:
$(cat "$out.log")"
    fi
}

# The base initramfs: busybox, the modules in load order, the guest's tools and init.
# The payload is appended to it as a second archive at boot time.
vm_pack_base() {
    local modules="$VM_KERNEL_DIR/image/lib/modules/$VM_ABI/kernel"
    local inputs=("$SRC/tests/vm/guest/init" /bin/busybox
        "$VM_CMDLINEPART" "$VM_TOOLS/flash_erase" "$VM_TOOLS/vm-exit" "$VM_TOOLS/probe")
    local out="$VM_CACHE/base-$VM_ABI.cpio.gz"
    local stale=0
    [ -f "$out" ] || stale=1
    for f in "${inputs[@]}"; do
        [ "$f" -nt "$out" ] && stale=1
    done
    VM_BASE="$out"
    [ $stale = 0 ] && return
    local root="$VM_CACHE/base-root"
    rm -rf "$root"
    mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,usr/local/bin,lib/modules,proc,sys,dev,tmp,mnt,payload}
    cp /bin/busybox "$root/bin/busybox"
    local applet
    for applet in $(/bin/busybox --list-full); do
        [ -e "$root/$applet" ] || ln -s /bin/busybox "$root/$applet"
    done
    install -m 755 "$SRC/tests/vm/guest/init" "$root/init"
    install -m 755 "$VM_TOOLS/flash_erase" "$root/usr/sbin/flash_erase"
    install -m 755 "$VM_TOOLS/vm-exit" "$VM_TOOLS/probe" "$root/usr/local/bin/"
    local m
    for m in drivers/mtd/mtd lib/bch drivers/mtd/nand/nandcore drivers/mtd/nand/raw/nand \
        drivers/mtd/nand/raw/nandsim drivers/virtio/virtio_ring drivers/virtio/virtio \
        drivers/virtio/virtio_pci_modern_dev drivers/virtio/virtio_pci_legacy_dev \
        drivers/virtio/virtio_pci drivers/block/virtio_blk; do
        [ -f "$modules/$m.ko" ] || die "module $m.ko missing from linux-image-$VM_ABI"
        cp "$modules/$m.ko" "$root/lib/modules/"
    done
    cp "$VM_CMDLINEPART" "$root/lib/modules/"
    (cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -1) > "$out.tmp"
    mv "$out.tmp" "$out"
}

vm_prepare() {
    mkdir -p "$VM_CACHE"
    vm_install_packages
    vm_resolve_kernel
    vm_prepare_kernel
    vm_build_cmdlinepart
    vm_build_update
    vm_build_guest_tools
    vm_pack_base
}

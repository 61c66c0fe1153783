# Preparation of the virtual machine, sourced by run.sh and fetch.sh: the kernel, its
# modules and headers, busybox, the partition parser, the guest's tools and the base
# initramfs, for one of two machines (vm_select_arch). Everything is cached under
# $VM_CACHE, keyed by what it was made from, so a rerun only boots.
#
# Two halves: vm_fetch (fetch.sh, run by scripts/test.sh before the tests) installs the
# host packages and downloads and unpacks Debian's packages, the only part that needs
# the network or root; vm_prepare (run.sh, the test) builds from what is cached, and
# reports the test skipped (vm_skip) when something the fetch provides is missing.
#
# Expects: SRC (the source tree), VM_CACHE, and the functions `note`, `die` and
# `vm_skip` from the script that sources it.

VM_KERNEL_SERIES=6.1

# The machine of ARCH: x86 (the amd64 kernel on a PC) or arm (the armhf kernel on
# qemu's virt board with the camera's Cortex-A7). Sets the Debian architecture and
# kernel flavour, the kernel build's ARCH and cross compiler, the guest's C++ compiler,
# the console, what the MDIO window is on the board (the simulated camera's `mdio`
# mode that behaves the same), and the modules init loads, in load order (no modules.dep comes with the
# unpacked package). cmdlinepart is the parser built here; the others are paths below
# the package's kernel/ folder.
vm_select_arch() {
    VM_ARCH=$1
    case $1 in
        x86)
            VM_DEB_ARCH=amd64 VM_FLAVOUR=amd64 VM_KBUILD_ARCH=x86 VM_CROSS="" VM_CXX=g++
            VM_CONSOLE=ttyS0
            # The MDIO window at 0x10050000 is physical memory /dev/mem refuses to map.
            VM_MDIO=unmappable
            VM_MODULES=(drivers/mtd/mtd cmdlinepart lib/bch drivers/mtd/nand/nandcore
                drivers/mtd/nand/raw/nand drivers/mtd/nand/raw/nandsim
                drivers/virtio/virtio_ring drivers/virtio/virtio
                drivers/virtio/virtio_pci_modern_dev drivers/virtio/virtio_pci_legacy_dev
                drivers/virtio/virtio_pci drivers/block/virtio_blk)
            ;;
        arm)
            # MTD, the NAND core and virtio are built into the armmp kernel.
            VM_DEB_ARCH=armhf VM_FLAVOUR=armmp VM_KBUILD_ARCH=arm
            VM_CROSS=arm-linux-gnueabihf- VM_CXX=arm-linux-gnueabihf-g++
            VM_CONSOLE=ttyAMA0
            # The MDIO window at 0x10050000 lies in the board's unassigned PCIe memory
            # window: it maps, and its registers read all ones, a controller forever busy.
            VM_MDIO=busy
            VM_MODULES=(cmdlinepart drivers/mtd/nand/raw/nandsim drivers/virtio/virtio_mmio
                drivers/block/virtio_blk)
            ;;
        *) die "unknown machine $1 (x86 or arm)" ;;
    esac
}

# The host packages of the machine, installed when missing (scripts/packages.sh).
vm_host_packages() {
    if [ "$VM_ARCH" = arm ]; then
        echo qemu-system-arm qemu-user-static g++-arm-linux-gnueabihf cpio make xz-utils file \
            cmake ninja-build
    else
        echo qemu-system-x86 g++ cpio make xz-utils file cmake ninja-build
    fi
}

# The commands the test runs, from those packages; a missing one skips the test.
vm_host_commands() {
    if [ "$VM_ARCH" = arm ]; then
        echo qemu-system-arm qemu-arm-static arm-linux-gnueabihf-g++ cpio make file gzip
    else
        echo qemu-system-x86_64 g++ cpio make file gzip cmake ninja
    fi
}

vm_install_packages() {
    # shellcheck source=../../scripts/packages.sh
    . "$SRC/scripts/packages.sh"
    if [ "$VM_ARCH" = arm ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
        note "enabling the armhf architecture in the package manager"
        as_root_locked dpkg --add-architecture armhf
        VM_APT_STALE=1
    fi
    # shellcheck disable=SC2046
    ensure_packages $(vm_host_packages)
}

apt_get_update_once() {
    if [ -z "${VM_APT_UPDATED:-}" ]; then
        apt_get_changing update > "$VM_CACHE/apt-update.log" 2>&1 ||
            die "apt-get update failed (see $VM_CACHE/apt-update.log)"
        VM_APT_UPDATED=1
    fi
}

# The candidate version of a package, or nothing.
apt_candidate() {
    apt-cache policy "$1" 2> /dev/null | sed -n 's/^ *Candidate: //p' | grep -v '(none)' || true
}

# The package lists as they stand: a change means the kernel is resolved again.
apt_lists_stamp() {
    stat -c '%n %Y %s' /var/lib/apt/lists/*Packages* 2> /dev/null | md5sum | cut -d' ' -f1
}

# Sets VM_ABI and VM_KVER, from the last resolution while the package lists are the same
# (each apt-cache call reads the whole package cache, over a second).
vm_resolve_kernel() {
    local saved="$VM_CACHE/kernel-$VM_DEB_ARCH.resolved" stamp line
    stamp=$(apt_lists_stamp)
    if [ -z "${VM_APT_STALE:-}" ] && [ -f "$saved" ]; then
        read -r line < "$saved"
        if [ "${line%% *}" = "$stamp" ]; then
            read -r _ VM_ABI VM_KVER <<< "$line"
            note "kernel $VM_ABI ($VM_KVER, $VM_DEB_ARCH)"
            return
        fi
    fi
    resolve_kernel_packages
    echo "$(apt_lists_stamp) $VM_ABI $VM_KVER" > "$saved"
}

# The kernel the last fetch resolved (VM_ABI, VM_KVER), whatever the package lists say
# now; fails when none was.
vm_read_resolved() {
    local saved="$VM_CACHE/kernel-$VM_DEB_ARCH.resolved"
    [ -f "$saved" ] || return 1
    read -r _ VM_ABI VM_KVER < "$saved"
    [ -n "$VM_ABI" ] && [ -n "$VM_KVER" ]
}

# True when the cache holds what the fetch downloads for the machine.
vm_fetched() {
    vm_read_resolved && [ -f "$VM_CACHE/source-$VM_KVER/done" ] &&
        [ -f "$VM_CACHE/kernel-$VM_DEB_ARCH-$VM_KVER/done" ]
}

vm_resolve_kernel_again() {
    apt_get_update_once
    rm -f "$VM_CACHE/kernel-$VM_DEB_ARCH.resolved"
    vm_resolve_kernel
}

# Reads the kernel ABI from the dependency of the flavour's meta package and checks that
# the headers, the build tools and the source come in the same version.
resolve_kernel_packages() {
    local meta="linux-image-$VM_FLAVOUR:$VM_DEB_ARCH" meta_version depends
    [ -n "${VM_APT_STALE:-}" ] && apt_get_update_once
    meta_version=$(apt_candidate "$meta")
    if [ -z "$meta_version" ]; then
        apt_get_update_once
        meta_version=$(apt_candidate "$meta")
    fi
    [ -n "$meta_version" ] || die "no candidate for $meta in the package lists"
    depends=$(apt-cache show "$meta=$meta_version" | sed -n 's/^Depends: //p' | head -n 1)
    VM_ABI=$(echo "$depends" | grep -o "linux-image-[0-9][^ ,]*-$VM_FLAVOUR" | head -n 1 |
        sed 's/^linux-image-//')
    VM_KVER=$(echo "$depends" | grep -o "linux-image-$VM_ABI (= [^)]*)" | sed 's/.*(= \(.*\))/\1/')
    [ -n "$VM_ABI" ] && [ -n "$VM_KVER" ] ||
        die "cannot read the kernel ABI from $meta's dependency: '$depends'"
    local pkg version mismatch=""
    for pkg in $(vm_kernel_packages) "linux-source-$VM_KERNEL_SERIES"; do
        version=$(apt_candidate "$pkg")
        [ "$version" = "$VM_KVER" ] || mismatch="$mismatch $pkg ${version:-missing},"
    done
    [ -z "$mismatch" ] || die "kernel packages do not match linux-image-$VM_ABI $VM_KVER:$mismatch"
    note "kernel $VM_ABI ($VM_KVER, $VM_DEB_ARCH)"
}

# The packages unpacked for the machine: the kernel, the headers the parser builds
# against with the kernel build's tools (which run on this machine), and busybox.
vm_kernel_packages() {
    echo "linux-image-$VM_ABI:$VM_DEB_ARCH linux-headers-$VM_ABI:$VM_DEB_ARCH" \
        "linux-headers-${VM_ABI%-"$VM_FLAVOUR"}-common linux-kbuild-$VM_KERNEL_SERIES"
}

# fresh_download DIR PACKAGE[=VERSION]...: DIR emptied, the packages downloaded into
# DIR/debs, the log in DIR/download.log.
fresh_download() {
    local dir=$1
    shift
    rm -rf "$dir"
    mkdir -p "$dir/debs"
    note "downloading $*"
    (cd "$dir/debs" && apt-get download "$@") > "$dir/download.log" 2>&1
}

# DIR holds what its downloads gave: they go, and DIR counts as complete.
download_unpacked() {
    rm -rf "$1/debs"
    touch "$1/done"
}

# The kernel's cmdlinepart.c, the only file needed from the whole source tree; the same
# for both machines.
vm_fetch_source() {
    local dir="$VM_CACHE/source-$VM_KVER"
    if [ ! -f "$dir/done" ]; then
        fresh_download "$dir" "linux-source-$VM_KERNEL_SERIES=$VM_KVER" || return 1
        dpkg-deb --fsys-tarfile "$dir"/debs/linux-source-*.deb |
            tar -xO "./usr/src/linux-source-$VM_KERNEL_SERIES.tar.xz" |
            tar -xJ -C "$dir" --strip-components=4 \
                "linux-source-$VM_KERNEL_SERIES/drivers/mtd/parsers/cmdlinepart.c" ||
            die "cannot unpack cmdlinepart.c from linux-source-$VM_KERNEL_SERIES"
        download_unpacked "$dir"
    fi
}

# The kernel, its modules, the headers and busybox, unpacked with dpkg-deb into one
# tree: nothing is installed, so the host keeps its own compilers and headers.
vm_fetch_kernel() {
    local dir="$VM_CACHE/kernel-$VM_DEB_ARCH-$VM_KVER"
    if [ ! -f "$dir/done" ]; then
        local pkgs=() p
        for p in $(vm_kernel_packages); do pkgs+=("$p=$VM_KVER"); done
        fresh_download "$dir" "${pkgs[@]}" "busybox-static:$VM_DEB_ARCH" || return 1
        for p in "$dir"/debs/*.deb; do
            dpkg-deb -x "$p" "$dir/root" || die "cannot unpack $p"
        done
        # The flavour's Makefile includes the common headers by their installed path.
        sed -i "s|^include /usr/src/|include $dir/root/usr/src/|" \
            "$dir/root/usr/src/linux-headers-$VM_ABI/Makefile"
        download_unpacked "$dir"
    fi
}

# The unpacked kernel tree of the machine, and the kernel's source file the parser needs.
vm_unpacked() {
    local dir="$VM_CACHE/kernel-$VM_DEB_ARCH-$VM_KVER"
    VM_CMDLINEPART_C="$VM_CACHE/source-$VM_KVER/cmdlinepart.c"
    VM_KERNEL_DIR="$dir"
    VM_VMLINUZ="$dir/root/boot/vmlinuz-$VM_ABI"
    VM_BUSYBOX="$dir/root/bin/busybox"
    [ -f "$VM_VMLINUZ" ] || die "no kernel image in linux-image-$VM_ABI"
    [ -x "$VM_BUSYBOX" ] || die "no busybox in busybox-static:$VM_DEB_ARCH"
}

# The kernel's own cmdlinepart.c, built out of tree: the packaged kernel lacks the parser,
# and without it the partitions would carry nandsim's generic names.
vm_build_cmdlinepart() {
    local dir="$VM_KERNEL_DIR/cmdlinepart"
    if [ ! -f "$dir/cmdlinepart.ko" ]; then
        mkdir -p "$dir"
        cp "$VM_CMDLINEPART_C" "$dir/"
        echo 'obj-m := cmdlinepart.o' > "$dir/Makefile"
        make -C "$VM_KERNEL_DIR/root/usr/src/linux-headers-$VM_ABI" M="$dir" \
            ARCH="$VM_KBUILD_ARCH" CROSS_COMPILE="$VM_CROSS" modules > "$dir/build.log" 2>&1 ||
            die "building cmdlinepart.ko failed (see $dir/build.log)"
    fi
    VM_CMDLINEPART="$dir/cmdlinepart.ko"
}

# True for an existing executable without a dynamic loader.
is_static() {
    [ -x "$1" ] && file -L "$1" | grep -q 'statically linked'
}

# The x86 machine's camera binary and probe: the release build of the camera's platform,
# static, for x86_64. The arm machine takes both from the arm preset (options of run.sh).
# It is built from this source tree in VM_UPDATE_BUILD, never in the cache, which other
# source trees may share.
vm_build_update() {
    local dir="$VM_UPDATE_BUILD"
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        mkdir -p "$dir"
        cmake -S "$SRC" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUPDATE_STATIC=ON \
            -DUPDATE_WERROR=ON \
            > "$dir/configure.log" 2>&1 ||
            die "configuring the static update failed (see $dir/configure.log)"
    fi
    cmake --build "$dir" --target update vm-probe > "$dir/build.log" 2>&1 ||
        die "building the static update failed (see $dir/build.log)"
    VM_UPDATE="$dir/update"
    VM_PROBE="$dir/tests/vm-probe"
}

VM_GUEST_CXXFLAGS="-std=c++20 -O2 -static -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-sign-conversion -Werror -D_FILE_OFFSET_BITS=64 -D_GNU_SOURCE"

# The guest's flash_erase, for the machine's architecture.
vm_build_guest_tools() {
    local dir="$VM_CACHE/guest-tools-$VM_DEB_ARCH"
    mkdir -p "$dir"
    # shellcheck disable=SC2086
    build_if_newer "$dir/flash_erase" "$SRC/tests/vm/guest/flash_erase.cpp" -- \
        "$VM_CXX" $VM_GUEST_CXXFLAGS -o "$dir/flash_erase" "$SRC/tests/vm/guest/flash_erase.cpp"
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

# The base initramfs: busybox, the modules in load order, flash_erase and init, with
# the machine's module list in /etc/vm-machine.conf. The payload is appended to it as a
# second archive at boot time.
vm_pack_base() {
    local modules="$VM_KERNEL_DIR/root/lib/modules/$VM_ABI/kernel"
    local inputs=("$SRC/tests/vm/guest/init" "$SRC/tests/vm/prepare.sh" "$VM_BUSYBOX"
        "$VM_CMDLINEPART" "$VM_TOOLS/flash_erase")
    local out="$VM_CACHE/base-$VM_ABI.cpio.gz"
    local stale=0 f
    [ -f "$out" ] || stale=1
    for f in "${inputs[@]}"; do
        [ "$f" -nt "$out" ] && stale=1
    done
    VM_BASE="$out"
    [ $stale = 0 ] && return
    local root="$VM_CACHE/base-root-$VM_DEB_ARCH"
    rm -rf "$root"
    mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,usr/local/bin,lib/modules,proc,sys,dev,tmp,mnt,payload,etc}
    cp "$VM_BUSYBOX" "$root/bin/busybox"
    local applet
    for applet in $(busybox_applets); do
        [ -e "$root/$applet" ] || ln -s /bin/busybox "$root/$applet"
    done
    install -m 755 "$SRC/tests/vm/guest/init" "$root/init"
    install -m 755 "$VM_TOOLS/flash_erase" "$root/usr/sbin/flash_erase"
    local m names=()
    for m in "${VM_MODULES[@]}"; do
        if [ "$m" = cmdlinepart ]; then
            cp "$VM_CMDLINEPART" "$root/lib/modules/"
        else
            [ -f "$modules/$m.ko" ] || die "module $m.ko missing from linux-image-$VM_ABI"
            cp "$modules/$m.ko" "$root/lib/modules/"
        fi
        names+=("$(basename "$m")")
    done
    echo "VM_MODULES='${names[*]}'" > "$root/etc/vm-machine.conf"
    (cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -1) > "$out.tmp"
    mv "$out.tmp" "$out"
}

# busybox's applets with their install paths; the arm busybox runs here through qemu's
# user-mode emulator.
busybox_applets() {
    if [ "$VM_ARCH" = x86 ]; then
        "$VM_BUSYBOX" --list-full
    else
        qemu-arm-static "$VM_BUSYBOX" --list-full
    fi
}

# The network half, for fetch.sh: host packages, the kernel resolved, downloaded and
# unpacked.
vm_fetch() {
    mkdir -p "$VM_CACHE"
    vm_install_packages
    vm_resolve_kernel
    if ! vm_fetch_source || ! vm_fetch_kernel; then
        # Package lists older than the archive name versions it no longer serves.
        [ -z "${VM_APT_UPDATED:-}" ] ||
            die "apt-get download failed (see download.log under $VM_CACHE)"
        vm_resolve_kernel_again
        vm_fetch_source && vm_fetch_kernel ||
            die "apt-get download failed (see download.log under $VM_CACHE)"
    fi
}

# What the test needs from the fetch: the host commands and the machine's downloads; the
# test is skipped without them. Reads only, so that it can run before the cache's lock.
vm_require() {
    local c
    for c in $(vm_host_commands); do
        command -v "$c" > /dev/null ||
            vm_skip "$c is not installed (scripts/test.sh installs it, or tests/vm/fetch.sh --arch $VM_ARCH)"
    done
    vm_fetched ||
        vm_skip "the $VM_ARCH machine's kernel is not in $VM_CACHE (download it, some 300 to 500 MB unpacked, with: tests/vm/fetch.sh --arch $VM_ARCH --cache $VM_CACHE; scripts/test.sh does)"
}

# The local half, for the test: what the fetch left, built into the machine.
vm_prepare() {
    vm_unpacked
    vm_build_cmdlinepart
    [ "$VM_ARCH" = arm ] || vm_build_update
    vm_build_guest_tools
    vm_pack_base
}

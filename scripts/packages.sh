# Sourced by the scripts beside it: installs the Debian packages a step needs, when missing.
# Usage: ensure_packages PACKAGE...
#
# Another apt may hold the package manager's locks (a freshly booted Debian's automatic
# updates often do): every apt and dpkg call that changes the machine first waits for
# them, at most UPDATE_APT_LOCK_WAIT seconds (600), with a line saying so.

UPDATE_APT_LOCK_WAIT=${UPDATE_APT_LOCK_WAIT:-600}
# The locks apt and dpkg take: the front end's and dpkg's, the package lists', the
# download cache's.
APT_LOCK_FILES=${APT_LOCK_FILES:-/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock \
/var/lib/apt/lists/lock /var/cache/apt/archives/lock}

# True when PACKAGE (NAME or NAME:ARCH) is installed.
package_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# The packages of the list that are not installed, on one line.
missing_packages() {
    missing=""
    for pkg in "$@"; do
        package_installed "$pkg" || missing="$missing $pkg"
    done
    echo "${missing# }"
}

# The process that holds one of the locks, as "PID (NAME)", or nothing. apt and dpkg
# take them with fcntl, which /proc/locks lists by inode ("1: POSIX ADVISORY WRITE PID
# MAJ:MIN:INODE START END"; a waiting request has "->" after the number).
apt_lock_holder() {
    for lock_file in $APT_LOCK_FILES; do
        [ -e "$lock_file" ] || continue
        holder=$(awk -v inode="$(stat -c %i "$lock_file")" '
            $2 != "->" { n = split($(NF - 2), id, ":"); if (id[n] == inode) { print $(NF - 3); exit } }
        ' /proc/locks 2>/dev/null)
        if [ -n "$holder" ]; then
            echo "$holder ($(cat "/proc/$holder/comm" 2>/dev/null || echo "?"))"
            return 0
        fi
    done
}

# Waits while another program holds the package manager's locks, at most
# UPDATE_APT_LOCK_WAIT seconds; fails when they are still held then.
wait_for_apt_locks() {
    holder=$(apt_lock_holder)
    [ -n "$holder" ] || return 0
    echo "Waiting for the package manager: process $holder holds its lock" \
        "(at most $UPDATE_APT_LOCK_WAIT s)"
    waited=0
    while [ -n "$holder" ]; do
        if [ "$waited" -ge "$UPDATE_APT_LOCK_WAIT" ]; then
            echo "The package manager's lock is still held by process $holder after $waited s" >&2
            return 1
        fi
        sleep 1
        waited=$((waited + 1))
        holder=$(apt_lock_holder)
    done
    echo "The package manager's lock is free (waited $waited s)"
}

# Runs COMMAND... as root (through sudo when not root) once the locks are free; apt also
# waits for dpkg's lock itself, should another program take it in between.
as_root_locked() {
    wait_for_apt_locks || return 1
    if [ "$(id -u)" != 0 ]; then
        set -- sudo "$@"
    fi
    "$@"
}

apt_get_changing() {
    as_root_locked env DEBIAN_FRONTEND=noninteractive \
        apt-get -o DPkg::Lock::Timeout="$UPDATE_APT_LOCK_WAIT" "$@"
}

ensure_packages() {
    missing=$(missing_packages "$@")
    [ -z "$missing" ] && return 0
    echo "Installing: $missing"
    apt_get_changing update -qq
    # shellcheck disable=SC2086
    apt_get_changing install -y -qq --no-install-recommends $missing
}

# True when the armhf build of PACKAGE is installed or unpacked into DEST.
armhf_package_present() {
    package_installed "$1:armhf" || [ -f "$2/.$1.unpacked" ]
}

# Makes the armhf build of a library package available to the camera's cross build.
# It is installed when that only adds armhf packages; when apt would also upgrade or
# remove host packages (an armhf package may want a newer host C library, for one), the
# package alone is downloaded and unpacked into DEST instead, leaving the host as it is.
# Usage: ensure_armhf_package PACKAGE DEST
ensure_armhf_package() {
    pkg=$1 dest=$2
    armhf_package_present "$pkg" "$dest" && return 0
    if ! dpkg --print-foreign-architectures | grep -qx armhf; then
        echo "Adding the armhf architecture to the package manager"
        as_root_locked dpkg --add-architecture armhf
    fi
    apt_get_changing update -qq
    # Every change apt would make except new armhf packages ("Inst NAME:armhf (VERSION").
    others=$(apt-get -s install --no-install-recommends "$pkg:armhf" |
        grep -E '^(Inst|Remv) ' | grep -vE '^Inst [^ ]+:armhf \(' || true)
    if [ -z "$others" ]; then
        echo "Installing: $pkg:armhf"
        apt_get_changing install -y -qq --no-install-recommends "$pkg:armhf"
        return 0
    fi
    echo "Unpacking $pkg:armhf into $dest (installing it would change host packages)"
    download=$(mktemp -d)
    (cd "$download" && apt-get download -qq "$pkg:armhf")
    mkdir -p "$dest"
    dpkg-deb -x "$download"/*.deb "$dest"
    rm -rf "$download"
    touch "$dest/.$pkg.unpacked"
}

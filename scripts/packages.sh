# Sourced by the scripts beside it: installs the Debian packages a step needs, when missing.
# Usage: ensure_packages PACKAGE...

ensure_packages() {
    missing=""
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing="$missing $pkg"
        fi
    done
    [ -z "$missing" ] && return 0
    echo "Installing:$missing"
    sudo=""
    if [ "$(id -u)" != 0 ]; then
        sudo="sudo"
    fi
    $sudo apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
}

# Makes the armhf build of a library package available to the camera's cross build.
# It is installed when that only adds armhf packages; when apt would also upgrade or
# remove host packages (an armhf package may want a newer host C library, for one), the
# package alone is downloaded and unpacked into DEST instead, leaving the host as it is.
# Usage: ensure_armhf_package PACKAGE DEST
ensure_armhf_package() {
    pkg=$1 dest=$2
    if dpkg-query -W -f='${Status}' "$pkg:armhf" 2>/dev/null | grep -q "install ok installed"; then
        return 0
    fi
    [ -f "$dest/.$pkg.unpacked" ] && return 0
    sudo=""
    if [ "$(id -u)" != 0 ]; then
        sudo="sudo"
    fi
    if ! dpkg --print-foreign-architectures | grep -qx armhf; then
        echo "Adding the armhf architecture to the package manager"
        $sudo dpkg --add-architecture armhf
    fi
    $sudo apt-get update -qq
    # Every change apt would make except new armhf packages ("Inst NAME:armhf (VERSION").
    others=$(apt-get -s install --no-install-recommends "$pkg:armhf" |
        grep -E '^(Inst|Remv) ' | grep -vE '^Inst [^ ]+:armhf \(' || true)
    if [ -z "$others" ]; then
        echo "Installing: $pkg:armhf"
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
            "$pkg:armhf"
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

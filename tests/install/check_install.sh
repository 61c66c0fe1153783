#!/bin/sh
# Installs a build into a temporary DESTDIR, as a firmware build system does (stripped,
# as the README's install lines say), and checks the tree: exactly the files of the
# build's kind (camera or host), executable, the camera's tool stripped (the binary the
# size budget measures), and the workstation tools runnable from where they were
# installed.
# Usage: check_install.sh BUILD_DIR camera|host
set -eu
build=$1 kind=$2
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT

DESTDIR="$dest" cmake --install "$build" --prefix /usr --strip > "$dest.log" 2>&1 || {
    cat "$dest.log"
    rm -f "$dest.log"
    echo "FAIL: cmake --install $build --strip"
    exit 1
}
rm -f "$dest.log"

# The expected tree, one path a line; a file added to the install is one more line.
case $kind in
camera)
    expected='usr/sbin/update
usr/share/mender/identity/mender-device-identity
usr/share/mender/inventory/mender-inventory-camera
usr/share/mender/modules/v3/camera-image'
    ;;
host)
    expected='usr/bin/camera-artifact-gen
usr/bin/camera-sim
usr/bin/update-sim
usr/bin/upfw-pack'
    ;;
*)
    echo "FAIL: unknown kind '$kind'"
    exit 1
    ;;
esac

got=$(cd "$dest" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
if [ "$got" != "$expected" ]; then
    echo "FAIL: installed tree differs"
    echo "expected:"
    echo "$expected" | sed 's/^/    /'
    echo "got:"
    echo "$got" | sed 's/^/    /'
    exit 1
fi
if [ "$kind" = camera ] && [ ! -d "$dest/etc/update/keys" ]; then
    echo "FAIL: no trusted-key folder etc/update/keys"
    exit 1
fi
if [ "$kind" = camera ]; then
    case $(file -b "$dest/usr/sbin/update") in
    *", stripped"*) ;;
    *)
        echo "FAIL: the installed update is not stripped: $(file -b "$dest/usr/sbin/update")"
        exit 1
        ;;
    esac
fi
for f in $expected; do
    [ -f "$dest/$f" ] && [ -x "$dest/$f" ] || {
        echo "FAIL: $f is not an executable file"
        exit 1
    }
done
if [ "$kind" = host ]; then
    # Installed copies work on their own: no path back into the build tree.
    "$dest/usr/bin/upfw-pack" --help | grep -q '^Usage: upfw-pack' || {
        echo "FAIL: the installed upfw-pack does not run"
        exit 1
    }
    "$dest/usr/bin/camera-artifact-gen" 2>&1 | grep -q '^usage: camera-artifact-gen' || {
        echo "FAIL: the installed camera-artifact-gen does not run"
        exit 1
    }
    "$dest/usr/bin/camera-sim" init "$dest/cam" > /dev/null
    UPDATE_SIM_ROOT="$dest/cam" "$dest/usr/bin/update-sim" -v | grep -q 'Tarvex update version' || {
        echo "FAIL: the installed update-sim does not run on the installed camera-sim's camera"
        exit 1
    }
fi
echo "installed $kind tree: $(echo "$expected" | tr '\n' ' ')"

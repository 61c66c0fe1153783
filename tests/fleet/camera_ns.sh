#!/bin/sh
# camera_ns.sh CASE COMMAND...: runs COMMAND in a private mount namespace in which the
# update client's fixed paths and the camera's paths are those of the test case CASE:
#   CASE/modules  over /usr/share/mender/modules/v3 (the client's modules folder)
#   CASE/etc      over /etc/mender
#   CASE/varlib   over /var/lib (the client's data folder /var/lib/mender is a link to
#                 /data/mender on Debian; this gives it a real folder of its own)
#   CASE/cam/dev/shm   over /dev/shm      (a RAM file system of CASE/shm-size when given)
#   CASE/cam/mnt/nand  at /mnt/nand       (the tool's result log), on a fresh /mnt
#   CASE/client-identity, CASE/client-inventory, when the case has them, over the
#                 client's folders of identity and inventory scripts (the daemon's)
# and UPDATE_SIM_ROOT names the camera, so update-sim works on it. Must run as root; the
# mounts end with COMMAND.
set -eu
[ $# -ge 2 ] || {
    echo "usage: camera_ns.sh CASE COMMAND..." >&2
    exit 2
}
case_dir=$1
shift
if [ -z "${CAMERA_NS_INSIDE:-}" ]; then
    CAMERA_NS_INSIDE=1 exec unshare -m "$0" "$case_dir" "$@"
fi
mount --make-rprivate /
mount --bind "$case_dir/modules" /usr/share/mender/modules/v3
mount --bind "$case_dir/etc" /etc/mender
mount --bind "$case_dir/varlib" /var/lib
# A case with CASE/shm-size gives the camera a /dev/shm of that size (a RAM file system,
# as on the camera) instead of its folder.
if [ -f "$case_dir/shm-size" ]; then
    mount -t tmpfs -o "size=$(cat "$case_dir/shm-size")" tmpfs "$case_dir/cam/dev/shm"
fi
mount --bind "$case_dir/cam/dev/shm" /dev/shm
for scripts in identity inventory; do
    if [ -d "$case_dir/client-$scripts" ]; then
        mount --bind "$case_dir/client-$scripts" "/usr/share/mender/$scripts"
    fi
done
mount -t tmpfs tmpfs /mnt
mkdir /mnt/nand
mount --bind "$case_dir/cam/mnt/nand" /mnt/nand
UPDATE_SIM_ROOT=$case_dir/cam
export UPDATE_SIM_ROOT
unset CAMERA_NS_INSIDE
exec "$@"

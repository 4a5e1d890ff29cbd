#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# The emulated x86-64 machine in which the 32-bit Windows program runs: a
# Debian 12 root with i386 multiarch and 32-bit wine, its kernel and initrd,
# written into a raw ext4 image without mounting anything (mke2fs -d). This
# machine's processor runs no 32-bit code, and i386 packages on it would
# break the 64-bit wine the other suites use; inside the emulated machine
# (qemu-system-x86_64, which emulates the whole processor, 32-bit mode
# included) both are harmless.
#
# Usage: tests/win32/image.sh [CACHE_DIR]
# The image is kept in CACHE_DIR (default ~/.cache/tavrek/guest), outside any
# clone, in a folder named after a hash of the package list, this script and
# the init; it is built only when no such folder is complete. Prints
# key=value lines: guest_dir (with vmlinuz, initrd.img, guest.img),
# guest_cached (yes/no), guest_build_s (seconds the build took, 0 when
# cached), guest_image_bytes (allocated size).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${1:-${TAVREK_GUEST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavrek/guest}}
mirror=${TAVREK_GUEST_MIRROR:-http://deb.debian.org/debian}

key=$(cat "$here/packages.txt" "$here/image.sh" "$here/init" | sha256sum | cut -c1-16)
dir=$cache/$key
report() {
    echo "guest_dir=$dir"
    echo "guest_cached=$1"
    echo "guest_build_s=$2"
    echo "guest_image_bytes=$(($(stat -c %b "$dir/guest.img") * $(stat -c %B "$dir/guest.img")))"
}
if [ -f "$dir/complete" ]; then
    report yes 0
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "image.sh: building the image needs root (mmdebstrap's root mode)" >&2
    exit 1
fi
for tool in mmdebstrap mke2fs; do
    command -v "$tool" >/dev/null || {
        echo "image.sh: $tool missing (make deps installs it)" >&2
        exit 1
    }
done

t0=$SECONDS
work=$cache/.build-$key-$$
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
packages=$(sed -e 's/#.*//' -e '/^\s*$/d' "$here/packages.txt" | tr -s ' \n' ',' | sed 's/,$//')
echo "image.sh: building the emulated machine's root (mmdebstrap, $mirror)" >&2
# --variant=apt: apt and the Essential packages, plus the list; no
# recommends, so the root holds what the list asks for and its dependencies.
mmdebstrap --quiet --mode=root --variant=apt --architectures=amd64,i386 \
    --include="$packages" \
    --customize-hook='rm -rf "$1"/var/cache/apt/archives/*.deb "$1"/var/lib/apt/lists/*' \
    bookworm "$work/root" "$mirror" >&2
install -m 0755 "$here/init" "$work/root/sbin/tavrek-init"
mkdir -p "$work/root/share"
# The kernel and the initrd the root's own packages made.
cp "$(ls "$work"/root/boot/vmlinuz-* | sort -V | tail -n1)" "$work/vmlinuz"
cp "$(ls "$work"/root/boot/initrd.img-* | sort -V | tail -n1)" "$work/initrd.img"
# Room for a wine prefix and a run's files besides the root's ~2.5 GB; the
# image is sparse, and the machine runs it as a snapshot.
mke2fs -q -t ext4 -L tavrek-guest -d "$work/root" "$work/guest.img" 6G >&2
rm -rf "$work/root"
mkdir -p "$dir"
mv "$work/vmlinuz" "$work/initrd.img" "$work/guest.img" "$dir/"
touch "$dir/complete"
# Older images (another package list or script) are of no further use.
find "$cache" -mindepth 1 -maxdepth 1 -type d ! -name "$key" -exec rm -rf {} +
report no $((SECONDS - t0))

#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# A Debian 13 ("trixie") root in which the test suites run as they would on a
# Debian 13 machine: apt, git, make, sudo and procps, made by mmdebstrap and
# entered with tests/debian13/enter.sh (a chroot in a mount namespace of its
# own). The archive of the base root is kept, so that a root spoilt by an
# experiment can be unpacked again in seconds.
#
# Usage: tests/debian13/root.sh [--fresh]
# Everything lives in ~/.cache/tavrek/deb13 (or TAVREK_DEB13_CACHE), outside
# any clone, in a folder named after a hash of the package list and this
# script: base.tar (the mmdebstrap result) and root/ (the root in use, with
# whatever was installed into it since). base.tar is built only when no such
# folder is complete; root/ is unpacked from it when missing, or always with
# --fresh. Prints key=value lines: deb13_root, deb13_cached (yes/no),
# deb13_build_s (seconds mmdebstrap took, 0 when cached), deb13_unpack_s,
# deb13_tar_bytes, deb13_root_bytes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${TAVREK_DEB13_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavrek/deb13}
mirror=${TAVREK_DEB13_MIRROR:-http://deb.debian.org/debian}
fresh=no
[ "${1:-}" = --fresh ] && fresh=yes

key=$(cat "$here/packages.txt" "$here/root.sh" | sha256sum | cut -c1-16)
dir=$cache/$key
root=$dir/root

if [ "$(id -u)" -ne 0 ]; then
    echo "root.sh: building or unpacking the root needs root" >&2
    exit 1
fi

cached=yes build_s=0 unpack_s=0
if [ ! -f "$dir/complete" ]; then
    command -v mmdebstrap >/dev/null || {
        echo "root.sh: mmdebstrap missing (make deps installs it)" >&2
        exit 1
    }
    cached=no
    t0=$SECONDS
    work=$cache/.build-$key-$$
    rm -rf "$work"
    mkdir -p "$work"
    trap 'rm -rf "$work"' EXIT
    packages=$(sed -e 's/#.*//' -e '/^\s*$/d' "$here/packages.txt" | tr -s ' \n' ',' | sed 's/,$//')
    echo "root.sh: building the Debian 13 root (mmdebstrap, $mirror)" >&2
    # --variant=apt: apt and the Essential packages, plus the list; no
    # recommends. The package lists stay in the root, so that apt-get
    # install works inside it at once.
    nice -n 19 mmdebstrap --quiet --mode=root --variant=apt \
        --include="$packages" \
        --customize-hook='rm -rf "$1"/var/cache/apt/archives/*.deb' \
        trixie "$work/base.tar" "$mirror" >&2
    build_s=$((SECONDS - t0))
    mkdir -p "$dir"
    mv "$work/base.tar" "$dir/"
    touch "$dir/complete"
    fresh=yes
    # Roots of another package list or script are of no further use; none
    # may be entered at the moment (enter.sh holds a lock on its root).
    for old in "$cache"/*/; do
        old=${old%/}
        [ "$old" = "$dir" ] && continue
        [ -f "$old/complete" ] || continue
        if flock -n "$old/lock" true 2>/dev/null || [ ! -e "$old/lock" ]; then
            rm -rf --one-file-system "$old"
        fi
    done
fi

if [ "$fresh" = yes ] || [ ! -f "$root/.tavrek-unpacked" ]; then
    exec 9>"$dir/lock"
    if ! flock -n 9; then
        echo "root.sh: the root is in use (tests/debian13/enter.sh)" >&2
        exit 1
    fi
    t0=$SECONDS
    rm -rf --one-file-system "$root"
    mkdir -p "$root"
    tar -C "$root" -xpf "$dir/base.tar" --numeric-owner
    touch "$root/.tavrek-unpacked"
    unpack_s=$((SECONDS - t0))
    exec 9>&-
fi

echo "deb13_root=$root"
echo "deb13_cached=$cached"
echo "deb13_build_s=$build_s"
echo "deb13_unpack_s=$unpack_s"
echo "deb13_tar_bytes=$(stat -c %s "$dir/base.tar")"
echo "deb13_root_bytes=$(du -sxb "$root" | cut -f1)"

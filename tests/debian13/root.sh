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
# any clone, in a folder named after a hash of the package list, this script
# and tools/cached-root.sh: base.tar (the mmdebstrap result) and root/ (the
# root in use, with whatever was installed into it since). base.tar is built
# only when no such folder is complete; root/ is unpacked from it when
# missing, or always with --fresh. Prints key=value lines: deb13_root, deb13_cached (yes/no),
# deb13_build_s (seconds mmdebstrap took, 0 when cached), deb13_unpack_s,
# deb13_tar_bytes, deb13_root_bytes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../tools/cached-root.sh
source "$here/../../tools/cached-root.sh"
cache=$(cached_root_cache deb13 "${TAVREK_DEB13_CACHE:-}")
mirror=${TAVREK_DEB13_MIRROR:-http://deb.debian.org/debian}
fresh=no
[ "${1:-}" = --fresh ] && fresh=yes

if [ "$(id -u)" -ne 0 ]; then
    echo "root.sh: building or unpacking the root needs root" >&2
    exit 1
fi

build() {
    local packages
    packages=$(sed -e 's/#.*//' -e '/^\s*$/d' "$here/packages.txt" | tr -s ' \n' ',' | sed 's/,$//')
    echo "root.sh: building the Debian 13 root (mmdebstrap, $mirror)" >&2
    # --variant=apt: apt and the Essential packages, plus the list; no
    # recommends. The package lists stay in the root, so that apt-get
    # install works inside it at once.
    nice -n 19 mmdebstrap --quiet --mode=root --variant=apt \
        --include="$packages" \
        --customize-hook='rm -rf "$1"/var/cache/apt/archives/*.deb' \
        trixie "$1/base.tar" "$mirror" >&2
}
# Roots of another package list or script go when a new one is made, except
# those entered at the moment (enter.sh holds the lock of its root).
key=$(cached_root_key "$here/packages.txt" "$here/root.sh" </dev/null)
dir=$cache/$key
root=$dir/root
# A new base is unpacked at once.
[ -f "$dir/complete" ] || fresh=yes
cached_root_make root.sh "$cache" "" "$key" build

unpack_s=0
if [ "$fresh" = yes ] || [ ! -f "$root/.tavrek-unpacked" ]; then
    t0=$SECONDS
    cached_root_unpack root.sh "$dir/base.tar" "$root"
    unpack_s=$((SECONDS - t0))
fi

echo "deb13_root=$root"
cached_root_report deb13_
echo "deb13_unpack_s=$unpack_s"
echo "deb13_tar_bytes=$(stat -c %s "$dir/base.tar")"
echo "deb13_root_bytes=$(du -sxb "$root" | cut -f1)"

#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# A clean build root as Debian's build daemons use: an `mmdebstrap
# --variant=buildd` root of the release given (the Essential set, apt and
# build-essential) with the Build-Depends of debian/control installed and
# nothing else. tools/package-deb.sh builds the package in it, each build on
# a throw-away layer above it, so that the root itself stays as made.
#
# Usage: tools/buildd-root.sh [--suite SUITE] [--control FILE]
#   --suite SUITE    bookworm (the default) or another Debian release
#   --control FILE   the debian/control whose Build-Depends are installed
#                    (this clone's by default)
# Everything lives in ~/.cache/tavrek/buildd-SUITE (or TAVREK_BUILDD_CACHE),
# outside any clone, in a folder named after a hash of the Build-Depends, this
# script and tools/cached-root.sh, so that a changed list makes a new root
# and an unchanged one is used again. Roots of an older list are removed
# when a new one is made, unless in use.
# Prints key=value lines: buildd_root, buildd_cached (yes/no), buildd_build_s
# (seconds mmdebstrap took, 0 when cached), buildd_root_bytes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
suite=bookworm control=$here/../debian/control
while [ $# -gt 0 ]; do
    case $1 in
    --suite) suite=$2; shift 2 ;;
    --control) control=$2; shift 2 ;;
    *) echo "usage: buildd-root.sh [--suite SUITE] [--control FILE]" >&2; exit 2 ;;
    esac
done
# shellcheck source=cached-root.sh
source "$here/cached-root.sh"
cache=$(cached_root_cache "buildd-$suite" "${TAVREK_BUILDD_CACHE:-}")
mirror=${TAVREK_BUILDD_MIRROR:-http://deb.debian.org/debian}

if [ "$(id -u)" -ne 0 ]; then
    echo "buildd-root.sh: building the root needs root" >&2
    exit 1
fi

# The Build-Depends field as one line, comments and line breaks taken out.
build_depends=$(sed -e '/^#/d' "$control" |
    awk '/^Build-Depends:/ { on = 1; sub(/^Build-Depends:/, ""); print; next }
         on && /^[ \t]/ { print; next } { on = 0 }' | tr -s ' \t\n' ' ' | sed 's/^ //; s/ $//')
[ -n "$build_depends" ] || {
    echo "buildd-root.sh: no Build-Depends in $control" >&2
    exit 1
}

build() {
    echo "buildd-root.sh: building the $suite buildd root (mmdebstrap, $mirror): $build_depends" >&2
    # The Build-Depends as apt resolves them for a build (apt-get satisfy:
    # versioned and virtual names such as debhelper-compat (= 13) included),
    # without recommends, as sbuild installs them. The downloaded .debs go;
    # the package lists stay, so that apt works inside at once.
    nice -n 19 mmdebstrap --quiet --mode=root --variant=buildd \
        --chrooted-customize-hook="apt-get satisfy -y -q --no-install-recommends '$build_depends'" \
        --customize-hook='rm -rf "$1"/var/cache/apt/archives/*.deb' \
        "$suite" "$1/root" "$mirror" >&2
    echo "$build_depends" >"$1/build-depends"
}
# Roots of another list or script go when a new one is made, except those in
# use (tools/package-deb.sh holds the lock of its root).
key=$(echo "$suite $mirror $build_depends" | cached_root_key "$here/buildd-root.sh")
cached_root_make buildd-root.sh "$cache" "" "$key" build
root=$cache/$key/root

echo "buildd_root=$root"
cached_root_report buildd_
echo "buildd_root_bytes=$(du -sxb "$root" | cut -f1)"

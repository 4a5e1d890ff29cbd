#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# The package's own autopkgtest (debian/tests/), run by Debian's autopkgtest
# on a .changes in a clean root of a Debian release, as the archive's CI runs
# it: the source package from the .dsc, the binaries from the .changes, the
# test's Depends from the archive, nothing of a build tree.
#
# Usage: tests/package/autopkgtest.sh --release bookworm|trixie --out DIR CHANGES
#
# The root is an `mmdebstrap --variant=buildd` root of the release (apt, the
# Essential set and build-essential, as a build daemon's), kept as a tarball
# in ~/.cache/tavrek/autopkgtest (or TAVREK_AUTOPKGTEST_CACHE), in a folder
# named after the release and a hash of this script and tools/cached-root.sh,
# built when missing. Each run unpacks a fresh copy and removes it
# afterwards. autopkgtest's chroot back end (autopkgtest-virt-chroot) enters
# it; the unshare back end would need
# subordinate ids for root, which a plain Debian machine does not give it. So
# the back end runs here in a mount and PID namespace of its own, with /proc,
# /sys, /dev and a fresh /tmp mounted into the root: every mount and every
# process started inside (the test's X and sound servers too) ends with the
# namespace, however it ends.
#
# DIR receives autopkgtest's output folder (log, summary, the test's
# artefacts). Prints key=value lines: autopkgtest_rc (0 when every test
# passed, 8 when there was none to run, see autopkgtest(1)),
# autopkgtest_s, autopkgtest_root_cached, autopkgtest_root_build_s.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
release="" out=""
while [ $# -gt 0 ]; do
    case $1 in
    --release) release=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "autopkgtest.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
changes=${1:-}
if [ -z "$release" ] || [ -z "$out" ] || [ ! -f "$changes" ]; then
    echo "usage: autopkgtest.sh --release bookworm|trixie --out DIR CHANGES" >&2
    exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "autopkgtest.sh: needs root (chroot, mounts)" >&2
    exit 1
fi
for tool in autopkgtest mmdebstrap; do
    command -v "$tool" >/dev/null || {
        echo "autopkgtest.sh: $tool missing (make deps installs it)" >&2
        exit 1
    }
done
changes=$(realpath "$changes")
# shellcheck source=../../tools/cached-root.sh
source "$here/../../tools/cached-root.sh"
mirror=${TAVREK_AUTOPKGTEST_MIRROR:-http://deb.debian.org/debian}
cache=$(cached_root_cache autopkgtest "${TAVREK_AUTOPKGTEST_CACHE:-}")

build() {
    echo "autopkgtest.sh: building the $release root (mmdebstrap --variant=buildd, $mirror)" >&2
    nice -n 19 mmdebstrap --quiet --mode=root --variant=buildd \
        --customize-hook='rm -rf "$1"/var/cache/apt/archives/*.deb' \
        "$release" "$1/base.tar" "$mirror" >&2
}
# Roots of an older form of these scripts go when a new one is made, except
# one that a run uses (it holds the lock of the root's folder).
key=$(cached_root_key "$here/autopkgtest.sh" </dev/null)
cached_root_make autopkgtest.sh "$cache" "$release-" "$key" build
# (Tarballs of the release from before they had a folder each.)
rm -f "$cache/$release"-*.tar
dir=$cache/$release-$key
cached_root_hold "$dir"
root=$(mktemp -d "$cache/root-$release.XXXXXX")
cached_root_scratch "$root" "$dir/base.tar"
cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
mkdir -p "$out"
rm -rf "$out/autopkgtest"

t0=$SECONDS
rc=0
# unshare --fork ignores SIGTERM and SIGINT while it waits: it runs in the
# background, and a signal to this script kills it, --kill-child its first
# process, and the kernel the rest (as tests/debian13/enter.sh does).
# shellcheck disable=SC2016  # expanded by the inner shell
unshare --mount --pid --fork --kill-child --propagation private -- bash -c '
    set -e
    r=$1
    shift
    mount -t proc proc "$r/proc"
    mount --bind /sys "$r/sys"
    mount --bind /dev "$r/dev"
    mount --bind /dev/pts "$r/dev/pts"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$r/dev/shm"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$r/tmp"
    set +e
    env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LANG=C.UTF-8 TERM=dumb autopkgtest "$@" -- chroot "$r"
    exit $?
' autopkgtest "$root" --apt-upgrade --timeout-test=300 --output-dir "$out/autopkgtest" --summary-file "$out/autopkgtest/summary" \
    "$changes" <&0 &
child=$!
trap 'kill -KILL "$child" 2>/dev/null' TERM INT HUP
wait "$child" || rc=$?
while kill -0 "$child" 2>/dev/null; do
    rc=0
    wait "$child" || rc=$?
done
echo "autopkgtest_rc=$rc"
echo "autopkgtest_s=$((SECONDS - t0))"
cached_root_report autopkgtest_root_

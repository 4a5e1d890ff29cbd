#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# Runs a command as root inside the Debian 13 root of tests/debian13/root.sh.
#
# Usage: tests/debian13/enter.sh [--root DIR] [--sync] [--] COMMAND [ARG...]
#   --root DIR  another root unpacked from the same base.tar (the Debian 13
#           suite keeps its own beside the default one) instead of root.sh's
#   --sync  first brings /root/tavrek inside the root to this clone's
#           committed HEAD (a git clone on the first use, then fetch and
#           reset --hard; files inside that are not in git, such as build/,
#           stay).
# This clone's work tree is also bound, read-only, at /repo, for files not
# yet committed.
#
# The command runs in a mount and PID namespace of its own (unshare): /proc
# (fresh, for the new PID namespace), /sys, /dev and /dev/pts bound from the
# host, a tmpfs on /tmp and /dev/shm. Every mount is private to the
# namespace, so all of them vanish when it ends, however it ends (normal
# exit, a signal, SIGKILL of this script); nothing is left mounted on the
# host and nothing needs unmounting by hand. Every process started inside
# (daemons included) is killed when the command ends, since the namespace's
# first process is then gone; SIGTERM, SIGINT or SIGHUP to this script ends
# it all at once. The exit code is the command's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
sync=no root=""
while [ $# -gt 0 ]; do
    case $1 in
    --sync) sync=yes; shift ;;
    --root) root=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
    esac
done
[ $# -gt 0 ] || set -- bash

if [ "$(id -u)" -ne 0 ]; then
    echo "enter.sh: needs root (chroot, mounts)" >&2
    exit 1
fi
[ -n "$root" ] || root=$(bash "$here/root.sh" | sed -n 's/^deb13_root=//p')
if [ -z "$root" ] || [ ! -x "$root/bin/sh" ]; then
    echo "enter.sh: no Debian 13 root" >&2
    exit 1
fi

if [ "$sync" = yes ]; then
    head=$(git -C "$repo" rev-parse HEAD)
    if [ ! -d "$root/root/tavrek/.git" ]; then
        git clone -q --no-checkout "$repo" "$root/root/tavrek"
    fi
    git -C "$root/root/tavrek" fetch -q "$repo" "$head"
    git -C "$root/root/tavrek" checkout -q -B "$(git -C "$repo" rev-parse --abbrev-ref HEAD)" "$head"
    git -C "$root/root/tavrek" reset -q --hard "$head"
fi

# Name resolution for apt and git inside.
cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
mkdir -p "$root/repo"

# Held (shared) while inside, so that root.sh does not unpack the root anew
# under a running command.
# shellcheck source=../../tools/cached-root.sh
source "$here/../../tools/cached-root.sh"
cached_root_hold "$(dirname "$root")"

# unshare --fork ignores SIGTERM and SIGINT while it waits, so it runs in the
# background here and those signals end it with SIGKILL; --kill-child then
# kills the namespace's first process, and the kernel the rest.
# shellcheck disable=SC2016  # expanded by the inner shell
unshare --mount --pid --fork --kill-child --propagation private -- bash -c '
    set -e
    r=$1 repo=$2
    shift 2
    mount -t proc proc "$r/proc"
    mount --bind /sys "$r/sys"
    mount --bind /dev "$r/dev"
    mount --bind /dev/pts "$r/dev/pts"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$r/dev/shm"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$r/tmp"
    mount --bind "$repo" "$r/repo"
    mount -o remount,bind,ro "$r/repo"
    set +e
    # Not exec: this shell stays the namespace'"'"'s first process, reaps
    # what the command leaves behind and, on ending, takes it all along.
    chroot "$r" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
    # (A command after the last one, or bash would exec it in its place.)
    exit $?
' enter "$root" "$repo" "$@" <&0 &
child=$!
trap 'kill -KILL "$child" 2>/dev/null' TERM INT HUP
rc=0
wait "$child" || rc=$?
# A trapped signal ends the first wait early; the second collects the code.
while kill -0 "$child" 2>/dev/null; do
    rc=0
    wait "$child" || rc=$?
done
exit "$rc"

# shellcheck shell=bash
# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# Clean Debian roots made once and kept outside any clone, sourced by
# tools/buildd-root.sh, tests/package/autopkgtest.sh and tests/debian13/
# (root.sh, enter.sh), which say only what their root is made of.
#
# A root lives in CACHE/PREFIXKEY/, KEY a hash of what it is made of and of
# the scripts that make it (this file among them), so that a change to any
# of them makes a new root and an unchanged one is used again. The folder is
# filled in a work folder beside it and moved into place whole; "complete"
# marks it finished, and nothing without it counts. Whoever uses a root holds
# a lock on KEYDIR/lock (cached_root_hold, shared) for as long as it does;
# when a new root is made, the older ones of the same PREFIX are removed
# unless their lock is held. The callers run with set -e: a step that fails
# ends them, and leaves no folder marked complete.

# cached_root_cache NAME OVERRIDE: the cache folder, OVERRIDE when set, or
# tavrek/NAME in the user's cache.
cached_root_cache() {
    printf '%s\n' "${2:-${XDG_CACHE_HOME:-$HOME/.cache}/tavrek/$1}"
}

# cached_root_key FILE... (the inputs' text on stdin): the key of a root made
# from that text by those files, 16 hex digits.
cached_root_key() {
    { cat; cat "$@" "${BASH_SOURCE[0]}"; } | sha256sum | cut -c1-16
}

# cached_root_make NAME CACHE PREFIX KEY BUILD: makes CACHE/PREFIXKEY unless
# it is complete. BUILD WORK is a command that puts the folder's contents
# into WORK (mmdebstrap's root or tarball and whatever goes beside it).
# NAME is the calling script's, for messages. cached_root_report tells what
# was done.
cached_root_make() {
    local name=$1 cache=$2 prefix=$3 key=$4 build=$5 dir work t0 lock old
    dir=$cache/$prefix$key cached_root_cached=yes cached_root_build_s=0
    [ -f "$dir/complete" ] && return 0
    command -v mmdebstrap >/dev/null || {
        echo "$name: mmdebstrap missing (make deps installs it)" >&2
        return 1
    }
    mkdir -p "$cache"
    # One build at a time per PREFIX: a second caller waits and then finds
    # the root made, instead of replacing it under the first one's use.
    exec {lock}>"$cache/.${prefix}build.lock"
    flock "$lock"
    if [ -f "$dir/complete" ]; then
        exec {lock}>&-
        return 0
    fi
    cached_root_cached=no
    t0=$SECONDS
    work=$cache/.build-$prefix$key-$$
    rm -rf --one-file-system "$work"
    mkdir -p "$work"
    # shellcheck disable=SC2064  # the folder of this build, fixed now
    trap "rm -rf --one-file-system '$work'" EXIT
    "$build" "$work"
    cached_root_build_s=$((SECONDS - t0))
    rm -rf --one-file-system "$dir"
    mv "$work" "$dir"
    trap - EXIT
    touch "$dir/complete"
    # Roots of other inputs are of no further use, but may be in use at the
    # moment: the lock is held while each is removed, so that nobody starts
    # on one half gone.
    for old in "$cache/$prefix"*/; do
        old=${old%/}
        [ "$old" = "$dir" ] && continue
        [ -f "$old/complete" ] || continue
        flock -n "$old/lock" rm -rf --one-file-system "$old" || true
    done
    exec {lock}>&-
}

# cached_root_hold KEYDIR: holds KEYDIR's lock (shared) until this shell
# ends, so that no newer root's making removes it meanwhile, nor
# cached_root_unpack replaces what is unpacked in it.
cached_root_hold() {
    exec {cached_root_hold_fd}>"$1/lock"
    flock -s "$cached_root_hold_fd"
}

# cached_root_unpack NAME TAR DEST: DEST made anew from TAR, unless a holder
# of its folder's lock uses it (then fails, saying so).
cached_root_unpack() {
    local name=$1 tar=$2 dest=$3 lock
    exec {lock}>"$(dirname "$dest")/lock"
    if ! flock -n "$lock"; then
        echo "$name: the root is in use (a holder of $(dirname "$dest")/lock)" >&2
        exec {lock}>&-
        return 1
    fi
    rm -rf --one-file-system "$dest"
    mkdir -p "$dest"
    tar -C "$dest" -xpf "$tar" --numeric-owner
    touch "$dest/.tavrek-unpacked"
    exec {lock}>&-
}

# cached_root_scratch DEST TAR: TAR unpacked into DEST (a new folder CACHE/
# root-NAME.XXXXXX) for this run alone: locked (DEST.lock) while this shell
# lasts and removed when it ends. The copies that a killed run left behind
# in CACHE, unlocked, go first.
cached_root_scratch() {
    local dest=$1 tar=$2 old
    exec {cached_root_scratch_fd}>"$dest.lock"
    flock "$cached_root_scratch_fd"
    # shellcheck disable=SC2064  # this run's copy, fixed now
    trap "rm -rf --one-file-system '$dest' '$dest.lock'" EXIT
    for old in "$(dirname "$dest")"/root-*/; do
        old=${old%/}
        [ -d "$old" ] || continue
        flock -n "$old.lock" rm -rf --one-file-system "$old" "$old.lock" || true
    done
    tar -C "$dest" -xpf "$tar" --numeric-owner
}

# cached_root_report PREFIX: the key=value lines of cached_root_make's
# outcome, PREFIXcached and PREFIXbuild_s.
cached_root_report() {
    echo "${1}cached=$cached_root_cached"
    echo "${1}build_s=$cached_root_build_s"
}

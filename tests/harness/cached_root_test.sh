#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# tools/cached-root.sh with a made-up build in place of mmdebstrap's: a root
# is made once and used again, a failed build leaves nothing that counts, a
# new root removes the older ones except one held, an unpack does not replace
# a root in use, and a run's scratch copy removes only those left unlocked.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Only asked for by name: the builds here are the function below.
mkdir "$work/bin"
printf '#!/bin/sh\nexit 1\n' >"$work/bin/mmdebstrap"
chmod +x "$work/bin/mmdebstrap"
export PATH=$work/bin:$PATH
# shellcheck source=../../tools/cached-root.sh
source "$here/../../tools/cached-root.sh"
cache=$work/cache status=0

check() { # NAME COMMAND...: passes when COMMAND succeeds
    local name=$1
    shift
    if "$@"; then echo "ok   $name"; else echo "FAIL $name" && status=1; fi
}
build() { mkdir "$1/root" && echo "$key" >"$1/root/made"; }
fail() { return 1; }
make() { # KEY BUILD: cached_root_make as a script calls it, with set -e
    key=$1
    local rc
    # (Not tested with || or if: that would turn set -e off inside.)
    (
        set -e
        cached_root_make test "$cache" "" "$1" "$2"
        cached_root_report t_
    ) >"$work/report"
    rc=$?
    report=$(cat "$work/report")
    return "$rc"
}

make a build
check "an empty cache builds the root" \
    grep -qx a "$cache/a/root/made"
check "and says so" grep -qx t_cached=no <<<"$report"
make a build
check "an unchanged key uses it again" test "$report" = $'t_cached=yes\nt_build_s=0'
make f fail 2>/dev/null
check "a failed build fails" test $? -ne 0
check "and leaves neither its root nor its work folder" \
    test ! -e "$cache/f" -a -z "$(compgen -G "$cache/.build-*")"
make b build
# In use as tools/package-deb.sh uses a root: a shared lock (held here, in
# this shell, on a file description of its own).
exec {hold}>"$cache/b/lock"
flock -s "$hold"
make c build
check "a new root removes an older one not in use" test ! -e "$cache/a"
check "and keeps one in use" grep -qx b "$cache/b/root/made"
check "and its own" grep -qx c "$cache/c/root/made"
check "an unpack does not replace a root in use" \
    bash -c "source '$here/../../tools/cached-root.sh'
        ! cached_root_unpack test /dev/null '$cache/b/root' 2>/dev/null"
exec {hold}>&-
check "the key depends on the inputs' text" \
    test "$(echo x | cached_root_key)" != "$(echo y | cached_root_key)"
check "and on the files that make the root" \
    test "$(cached_root_key </dev/null)" != "$(cached_root_key "$0" </dev/null)"

tar -C "$cache/c/root" -cf "$work/base.tar" .
mkdir "$cache/root-x.left" "$cache/root-x.held"
exec {hold}>"$cache/root-x.held.lock"
flock "$hold"
(
    dest=$cache/root-x.mine
    mkdir "$dest"
    cached_root_scratch "$dest" "$work/base.tar"
    grep -qx c "$dest/made"
) && mine=yes || mine=no
check "a run's scratch copy holds the tarball" test "$mine" = yes
check "and goes when the run ends" test ! -e "$cache/root-x.mine"
check "a copy a killed run left goes" test ! -e "$cache/root-x.left"
check "a copy another run uses stays" test -d "$cache/root-x.held"
exit "$status"

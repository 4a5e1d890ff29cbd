#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# The Linux half of `make package`: the Debian source package and the
# package built from it as Debian's build daemons build one, into the folder
# given (build/package by default):
#   tavrek_<upstream>.orig.tar.gz        git archive of the commit (HEAD)
#   tavrek_<version>.debian.tar.xz       its debian/ folder
#   tavrek_<version>.dsc                 the source package
#   tavrek_<version>_amd64.deb           the program
#   tavrek-dbgsym_<version>_amd64.deb    its debug information, by build id
#   tavrek_<version>_amd64.buildinfo     what it was built with
#   tavrek_<version>_amd64.changes       all of them with their checksums
# <version> is the one in debian/changelog (1.0.0-1), whose upstream part
# must be the project's version in the top CMakeLists.txt.
#
# What is packaged is the commit HEAD, not the work tree (a change must be
# committed to reach the package). The orig tarball is `git archive` of that
# commit, compressed with gzip -n: the members carry the commit's time and
# the same commit gives the same bytes. dpkg-buildpackage builds the source
# package and then the binaries from a copy of it, in a clean buildd root of
# the release (tools/buildd-root.sh: bookworm, or the one given) holding the
# Build-Depends alone, on a throw-away layer (an overlay on a tmpfs) that is
# gone when the build ends; the root and this clone stay as they were. The
# build runs with an empty environment, so SOURCE_DATE_EPOCH is the date of
# the changelog's last entry, as dpkg sets it, never the clock.
#
# Usage: tools/package-deb.sh [--suite SUITE] [DIR]
#   --suite SUITE  build in a buildd root of that release (bookworm: the
#                  package that ships, since it installs on 12 and 13)
# The build's log and its scratch files are in build/deb-SUITE/.
set -euo pipefail
cd "$(dirname "$0")/.."
REPO=$(pwd)
suite=bookworm
if [ "${1:-}" = --suite ]; then
    suite=$2
    shift 2
fi
OUT=${1:-build/package}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
WORK=$REPO/build/deb-$suite
# The build's parallelism is recorded in the .buildinfo (DEB_BUILD_OPTIONS),
# so it is the same on every machine.
DEB_BUILD_OPTIONS="parallel=4"

if [ "$(id -u)" -ne 0 ]; then
    echo "package-deb.sh: the clean root needs root (mmdebstrap, chroot, mounts)" >&2
    exit 1
fi
commit=$(git rev-parse --verify HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "package-deb.sh: note: packaging commit $commit; uncommitted changes are left out" >&2
fi

rm -rf --one-file-system "$WORK"
mkdir -p "$WORK/src"
git show "$commit:debian/changelog" >"$WORK/changelog"
source_name=$(dpkg-parsechangelog -l "$WORK/changelog" -S Source)
version=$(dpkg-parsechangelog -l "$WORK/changelog" -S Version)
upstream=${version%-*}
project_version=$(git show "$commit:CMakeLists.txt" |
    sed -n 's/^project([a-z]* VERSION \([0-9.]*\).*/\1/p')
if [ "$upstream" != "$project_version" ]; then
    echo "package-deb.sh: debian/changelog has $version, CMakeLists.txt project version" \
        "$project_version: the upstream part must be the project's version" >&2
    exit 1
fi
orig=${source_name}_$upstream.orig.tar.gz
# The upstream tarball without debian/, which comes in the Debian tarball
# (the source package's own; dpkg-source makes it from the same commit).
git archive --format=tar --prefix="$source_name-$upstream/" "$commit" -- . ':(exclude)debian' |
    gzip -9 -n >"$WORK/src/$orig"
git archive --format=tar --prefix="$source_name-$upstream/" "$commit" -- debian >"$WORK/src/debian.tar"

git show "$commit:debian/control" >"$WORK/control"
root_info=$(bash tools/buildd-root.sh --suite "$suite" --control "$WORK/control")
echo "$root_info"
root=$(sed -n 's/^buildd_root=//p' <<<"$root_info")
[ -x "$root/bin/sh" ] || {
    echo "package-deb.sh: no build root" >&2
    exit 1
}

# Inside the root: unpack the orig tarball and debian/ into it, build the
# source package and the binaries (-us -uc: unsigned). The environment is
# empty (tests/debian13/enter.sh: LANG=C.UTF-8, no TZ, no SOURCE_DATE_EPOCH)
# and the umask is set, so that neither the caller's locale, time zone nor
# umask reaches the files.
build_cmd="set -e
umask 022
cd /build
tar -xzf $orig
tar -xf debian.tar
rm debian.tar
cd $source_name-$upstream
DEB_BUILD_OPTIONS=$DEB_BUILD_OPTIONS dpkg-buildpackage --build=full -us -uc"
# Held (shared) during the build, so that tools/buildd-root.sh does not
# remove this root as one of an older list meanwhile.
# shellcheck source=cached-root.sh
source "$REPO/tools/cached-root.sh"
cached_root_hold "$(dirname "$root")"
echo "building $source_name $version from $commit in $root (log: $WORK/build.log)"
t0=$SECONDS
# A mount namespace of its own: the tmpfs, the overlay and every mount that
# tests/debian13/enter.sh adds vanish with it, however it ends.
rc=0
# shellcheck disable=SC2016  # expanded by the inner shell
unshare --mount --propagation private -- bash -c '
    set -e
    root=$1 work=$2 enter=$3 cmd=$4
    layer=$(dirname "$root")/layer-$$
    mkdir -p "$layer"
    mount -t tmpfs -o size=4g,mode=0755 tmpfs "$layer"
    mkdir -p "$layer/upper" "$layer/work" "$layer/merged"
    mount -t overlay overlay -o lowerdir="$root",upperdir="$layer/upper",workdir="$layer/work" \
        "$layer/merged"
    mkdir -p "$layer/merged/build"
    cp "$work"/src/* "$layer/merged/build/"
    rc=0
    bash "$enter" --root "$layer/merged" -- bash -c "$cmd" || rc=$?
    mkdir -p "$work/out"
    find "$layer/merged/build" -maxdepth 1 -type f -exec cp -p {} "$work/out/" \;
    umount "$layer/merged"
    umount "$layer"
    rmdir "$layer"
    exit "$rc"
' build "$root" "$WORK" "$REPO/tests/debian13/enter.sh" "$build_cmd" >"$WORK/build.log" 2>&1 || rc=$?
build_s=$((SECONDS - t0))
if [ "$rc" -ne 0 ]; then
    tail -n 40 "$WORK/build.log" >&2
    echo "package-deb.sh: dpkg-buildpackage failed (exit code $rc); log: $WORK/build.log" >&2
    exit 1
fi

changes=$WORK/out/${source_name}_${version}_amd64.changes
[ -f "$changes" ] || {
    echo "package-deb.sh: no $changes" >&2
    exit 1
}
# The .changes names every file of the release; they go to OUT with it.
rm -f "$OUT/${source_name}"_* "$OUT/${source_name}"-dbgsym_*
files=$(sed -n '/^Files:/,/^[^ ]/ s/^ [0-9a-f]\{32\} [0-9]* [^ ]* [^ ]* //p' "$changes")
for f in $files "$(basename "$changes")"; do
    cp -p "$WORK/out/$f" "$OUT/"
done
echo "built in ${build_s} s"
for f in $files "$(basename "$changes")"; do
    echo "package: $OUT/$f ($(stat -c %s "$OUT/$f") bytes)"
done

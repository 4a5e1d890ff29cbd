#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# The release is reproducible: `make package`'s script (tools/package.sh)
# run twice on this commit gives the same bytes in build/package/, every file
# but signatures and logs. The two builds differ in all a builder's machine
# may differ in:
#   first   a clone at one path, SOURCE_DATE_EPOCH not set, umask 022,
#           LC_ALL=C.UTF-8, TZ=UTC, the true clock
#   second  a clone at another, deeper path, SOURCE_DATE_EPOCH set (to the
#           commit's time), umask 077, LC_ALL=POSIX, TZ=Pacific/Kiritimati (UTC+14) and
#           a clock a day and a few hours ahead (libfaketime, preloaded into
#           the whole build)
# (The first build is build/package itself when the package suite has just
# made it of this commit from a clean tree, in this environment without
# SOURCE_DATE_EPOCH: one build fewer.) A file that differs fails the check by
# name, and diffoscope's report of it is kept in
# build/artifacts/reproducible/diffoscope/. Signed Windows files are compared
# without their signatures (osslsigncode remove-signature): a certificate, when
# given, signs the builds differently by design.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
REPO=$(pwd)

# shellcheck source=../harness/lib.sh
source "$REPO/tests/harness/lib.sh"
# The build root's cache, which both builds use, named before the sandbox
# gives HOME a folder of its own.
export XDG_CACHE_HOME=${XDG_CACHE_HOME:-$HOME/.cache}
sys_init reproducible
stop() { sys_abort reproducible "$@"; }
FAKETIME_LIB=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
[ -f "$FAKETIME_LIB" ] || stop "libfaketime" "expected: $FAKETIME_LIB (make deps installs it)"
command -v diffoscope >/dev/null || stop "diffoscope" "expected: on PATH (make deps installs it)"

head=$(git rev-parse HEAD)
# Files that are not the release's contents: signatures and logs.
not_compared() {
    case $1 in
    *.asc | *.sig | *.sign | *.gpg | *.log | *.build) return 0 ;;
    esac
    return 1
}

# clone DIR: a clone of this commit at DIR.
clone() {
    git clone -q --no-checkout "$REPO" "$1" && git -C "$1" checkout -q --detach "$head"
}

# build NAME DIR ENV...: tools/package.sh in the clone DIR under the
# environment given (env's arguments; UMASK=... sets the umask), timed, its
# log in the artefacts.
build() {
    local name=$1 dir=$2 t0 rc=0 mask=022
    shift 2
    local vars=()
    for v in "$@"; do
        case $v in
        UMASK=*) mask=${v#UMASK=} ;;
        *) vars+=("$v") ;;
        esac
    done
    t0=$(sys_now)
    (cd "$dir" && umask "$mask" && env "${vars[@]}" nice -n 19 bash tools/package.sh) \
        >"$SYS_ARTIFACTS/$name.log" 2>&1 || rc=$?
    sys_log "$name build: $(sys_whole_seconds_since "$t0") s in $dir (umask $mask, ${vars[*]})"
    [ "$rc" -eq 0 ] || stop "the $name build" "exit code $rc" "$(tail -n 30 "$SYS_ARTIFACTS/$name.log")"
}

t_suite=$(sys_now)
if [ "$(sys_package_commit build/package)" = "$head" ] && [ -z "$(git status --porcelain)" ] &&
    [ -z "${SOURCE_DATE_EPOCH+set}" ]; then
    FIRST=$REPO/build/package
    sys_log "first build: build/package, of $head from this clean tree, $(umask), LC_ALL=${LC_ALL:-}, TZ=${TZ:-}"
else
    clone "$SYS_ROOT/a/tavrek" || stop "clone of $head"
    build first "$SYS_ROOT/a/tavrek" -u SOURCE_DATE_EPOCH UMASK=022 LC_ALL=C.UTF-8 TZ=UTC
    FIRST=$SYS_ROOT/a/tavrek/build/package
fi

# The commit's time, which the build takes when the environment has none
# (the Debian half builds with an empty environment and takes the
# changelog's date, whatever is set here).
epoch=$(git log -1 --format=%ct "$head")
SECOND_DIR=$SYS_ROOT/another/place/for/the/second/build/tavrek
clone "$SECOND_DIR" || stop "clone of $head"
build second "$SECOND_DIR" SOURCE_DATE_EPOCH="$epoch" UMASK=077 LC_ALL=POSIX TZ=Pacific/Kiritimati \
    LD_PRELOAD="$FAKETIME_LIB" FAKETIME="+29h" FAKETIME_DONT_FAKE_MONOTONIC=1
SECOND=$SECOND_DIR/build/package

# The .buildinfo records the build, and dpkg-genbuildinfo writes the moment
# of it into Build-Date (Debian's reproducible builds compare the rest): it
# is compared without that line, the .changes without its lines on the
# .buildinfo (its checksums), and SHA256SUMS without those of the .buildinfo
# and the .changes.
RECORD_FIELD='^Build-Date: '
# comparable FILE COPY: what of FILE is compared, in COPY when it is not the
# file itself: a Windows file without its Authenticode signature (a
# certificate, when given, signs each build differently by design), the
# records above without their lines of the moment.
comparable() {
    local f=$1 copy=$2
    case $f in
    *.exe | *.msi | *.dll)
        if osslsigncode extract-signature -in "$f" -out "$copy.sig" >/dev/null 2>&1; then
            osslsigncode remove-signature -in "$f" -out "$copy" >/dev/null || return 1
            echo "$copy"
            return
        fi
        ;;
    *.buildinfo)
        grep -v "$RECORD_FIELD" "$f" >"$copy"
        echo "$copy"
        return
        ;;
    *.changes | */SHA256SUMS | SHA256SUMS)
        grep -Ev '\.(buildinfo|changes)$' "$f" >"$copy"
        echo "$copy"
        return
        ;;
    esac
    echo "$f"
}

mkdir -p "$SYS_ROOT/cmp/first" "$SYS_ROOT/cmp/second"
names=$( (cd "$FIRST" && find . -type f) ; (cd "$SECOND" && find . -type f))
names=$(sort -u <<<"$names" | sed 's|^\./||')
same=() differ=() alone=()
for f in $names; do
    not_compared "$f" && continue
    if [ ! -f "$FIRST/$f" ] || [ ! -f "$SECOND/$f" ]; then
        alone+=("$f")
        continue
    fi
    a=$(comparable "$FIRST/$f" "$SYS_ROOT/cmp/first/${f//\//_}") || stop "osslsigncode remove-signature $f"
    b=$(comparable "$SECOND/$f" "$SYS_ROOT/cmp/second/${f//\//_}") || stop "osslsigncode remove-signature $f"
    if cmp -s "$a" "$b"; then
        same+=("$f")
        continue
    fi
    differ+=("$f")
    mkdir -p "$SYS_ARTIFACTS/diffoscope"
    # The records as they are (diffoscope reads the files a .changes names
    # beside it); a signed file without its signature.
    case $f in
    *.buildinfo | *.changes | SHA256SUMS) a=$FIRST/$f b=$SECOND/$f ;;
    esac
    timeout 300 diffoscope --no-progress --text "$SYS_ARTIFACTS/diffoscope/${f//\//_}.txt" "$a" "$b" \
        >/dev/null 2>"$SYS_ARTIFACTS/diffoscope/${f//\//_}.err"
done

if [ $((${#same[@]} + ${#differ[@]})) -eq 0 ]; then
    sys_fail "reproducible release" "expected: files to compare" "seen:     none in $FIRST and $SECOND"
fi
if [ ${#alone[@]} -gt 0 ]; then
    sys_fail "both builds give the same files" "only in one of them: ${alone[*]}"
fi
for f in "${differ[@]}"; do
    sys_fail "$f bit for bit the same in both builds" \
        "differs; diffoscope: build/artifacts/reproducible/diffoscope/${f//\//_}.txt" \
        "$(head -n 12 "$SYS_ARTIFACTS/diffoscope/${f//\//_}.txt" 2>/dev/null)"
done
if [ ${#differ[@]} -eq 0 ] && [ ${#alone[@]} -eq 0 ] && [ ${#same[@]} -gt 0 ]; then
    sys_pass "reproducible: ${#same[@]} files bit for bit the same: ${same[*]}" \
        "(the .buildinfo but its Build-Date, the .changes but its checksums of it, SHA256SUMS but those of both)"
fi
sys_log "reproducible suite took $(sys_whole_seconds_since "$t_suite") s"
sys_verdict reproducible

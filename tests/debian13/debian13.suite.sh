#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# The project on Debian 13 ("trixie"), the current stable release, checked
# from a machine that runs another release: in Debian 13 roots unpacked from
# the base of tests/debian13/root.sh (made with mmdebstrap, cached outside the
# clone) and entered with tests/debian13/enter.sh. The cases, all by default, in
# this order:
#   run     a fresh root and a fresh clone of this commit: the README's
#           `make run`, which installs its packages, builds the program
#           (-Werror, g++ 14, Qt 6.8) and plays the demo it judges itself;
#           the time, the packages and the MB it installed, and none of them
#           an emulator, wine, a cross compiler or a packaging checker
#   tests   in that root, the test libraries added: the linux preset built
#           (-Werror) and its unit and platform tests
#   system  the system tests that play, on PipeWire 1.4 with WirePlumber 0.5
#           (Debian 13's default sound stack), through SDL's PipeWire driver
#           and through pipewire-pulse, and the Wayland test
#   accessibility  the accessibility suite (AT-SPI 2.56)
#   appearance  the appearance suite on Qt 6.8: the dialog's screenshots
#           measured, light and with the desktop asking for dark
#   wine    the Windows suite under wine 10: both Windows builds made there
#           with its mingw-w64 and inspected, the start tone through winmm and
#           the dialog driven
#   deb     the release as it ships: the source package and the .deb built
#           from it on Debian 12 (`make package`'s, tools/package.sh
#           --deb-only; build/package's when it is of this commit), and its
#           autopkgtest (debian/tests/) run by Debian's autopkgtest in a clean
#           Debian 13 root (tests/package/autopkgtest.sh): apt installs the
#           .deb and the test's Depends there, the installed program is
#           started on a headless X server with a PulseAudio null sink, its
#           start tone judged sample for sample, and Escape must end it with
#           exit code 0
#   source  the source package built from source on Debian 13, in a clean
#           buildd root of it (tools/package-deb.sh --suite trixie), timed
# `debian13.suite.sh system deb` runs the cases named; a case after `run` uses the
# root that the last `run` left. TAVREK_DEB13_SYSTEM_CASES names the system
# tests (default below). On a machine that runs Debian 13 itself the suite is
# skipped with exit code 77: `make test` there is the test.
# Artefacts (each case's log, the recording) go to build/artifacts/debian13.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
REPO=$(pwd)

SYSTEM_CASES=${TAVREK_DEB13_SYSTEM_CASES:-start_tone changes escape server_hang wayland}
# What each case installs on top of `make run`'s packages: groups of
# tools/install-deps.sh. (The Wayland test presses "OK" through AT-SPI.)
TESTS_GROUPS=(unit)
ACCESSIBILITY_GROUPS=(accessibility)
SYSTEM_GROUPS=(system accessibility)
WINE_GROUPS=(windows)
# What `make run` must not install.
UNWANTED='^(qemu-system|qemu-user|wine|fonts-wine|libwine|g\+\+-mingw|gcc-mingw|lintian|appstream-compose|msitools|wixl|mmdebstrap|linux-perf)'

# ---- inside a root (enter.sh runs this file from /repo) ---------------------

# groups_install GROUP...: install-deps.sh of the clone in use.
groups_install() {
    bash /repo/tools/install-deps.sh "$@" >/tmp/apt.log 2>&1 || {
        tail -n 20 /tmp/apt.log
        return 1
    }
}

installed() { dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' | sed -n 's/^ii  *//p'; }

inside_run() {
    local before rc t0
    before=$(installed | wc -l)
    cd /root/tavrek || return 1
    t0=$SECONDS
    make run
    rc=$?
    echo "make_run_rc=$rc"
    echo "make_run_s=$((SECONDS - t0))"
    echo "packages_installed=$(($(installed | wc -l) - before))"
    echo "download_bytes=$(find /var/cache/apt/archives -name '*.deb' -printf '%s\n' |
        awk '{ s += $1 } END { print s + 0 }')"
    echo "unwanted=$(installed | grep -E "$UNWANTED" | tr '\n' ' ')"
}

# linux_build [TARGET...]: the linux preset's build in the clone, whole or
# the targets named (its configuration needs the test libraries).
linux_build() {
    groups_install "${TESTS_GROUPS[@]}" || return 1
    cd /root/tavrek || return 1
    cmake --preset linux >/dev/null && cmake --build --preset linux -j "$(nproc)" ${1:+--target "$@"}
}

# What the system and accessibility suites run.
sys_build() { linux_build tavrek tone_check status_line_check; }

inside_tests() {
    linux_build || return 1
    ctest --test-dir build/linux -L '^(unit|platform)$' -E '^suite\.' -j "$(nproc)" --output-on-failure
}

inside_system() {
    groups_install "${SYSTEM_GROUPS[@]}" || return 1
    sys_build || return 1
    cd /root/tavrek || return 1
    pipewire --version | grep -m1 '^Compiled with'
    echo "wireplumber=$(dpkg-query -W -f '${Version}' wireplumber)"
    # shellcheck disable=SC2086  # a list of case names
    TAVREK_SYS_BUILD=/root/tavrek/build/linux TAVREK_SYS_SERVERS="pipewire pipewire-pulse" \
        bash tests/system/system-linux.suite.sh $SYSTEM_CASES
}

inside_accessibility() {
    groups_install "${ACCESSIBILITY_GROUPS[@]}" || return 1
    sys_build || return 1
    cd /root/tavrek || return 1
    TAVREK_SYS_BUILD=/root/tavrek/build/linux bash tests/system/accessibility.suite.sh
}

inside_appearance() {
    groups_install "${SYSTEM_GROUPS[@]}" || return 1
    linux_build tavrek || return 1
    cd /root/tavrek || return 1
    TAVREK_SYS_BUILD=/root/tavrek/build/linux bash tests/system/appearance.suite.sh
}

inside_wine() {
    groups_install "${WINE_GROUPS[@]}" || return 1
    cd /root/tavrek || return 1
    "/usr/lib/wine/wine64" --version
    bash tests/wine/windows.suite.sh audio dialog
}

if [ "${1:-}" = --inside ]; then
    step=$2
    shift 2
    "inside_$step" "$@"
    exit
fi

# ---- on this machine ---------------------------------------------------------

# shellcheck source=../harness/lib.sh
source tests/harness/lib.sh

release=$(. /etc/os-release && echo "${VERSION_ID:-}")
if [ "$release" = 13 ]; then
    echo "debian13: this machine runs Debian 13: skipped (make test here is the test)"
    exit 77
fi

# The roots' caches (this suite's, the build roots', autopkgtest's), named
# before the sandbox gives HOME a folder of its own.
export XDG_CACHE_HOME=${XDG_CACHE_HOME:-$HOME/.cache}
export TAVREK_DEB13_CACHE=${TAVREK_DEB13_CACHE:-$XDG_CACHE_HOME/tavrek/deb13}
sys_init debian13
LOGS=$SYS_ARTIFACTS

info=$(bash tests/debian13/root.sh) || {
    sys_fail "Debian 13 root" "expected: tests/debian13/root.sh's root" "seen:     it failed"
    sys_verdict debian13
    exit 1
}
KEYDIR=$(dirname "$(sed -n 's/^deb13_root=//p' <<<"$info")")
sys_log "Debian 13 base: $KEYDIR/base.tar (cached: $(sed -n 's/^deb13_cached=//p' <<<"$info"), mmdebstrap $(sed -n 's/^deb13_build_s=//p' <<<"$info") s)"

# unpack NAME: a fresh root beside root.sh's own, from the same base.
unpack() {
    local dir=$KEYDIR/suite-$1
    rm -rf --one-file-system "$dir"
    mkdir -p "$dir"
    tar -C "$dir" -xpf "$KEYDIR/base.tar" --numeric-owner
}

# enter NAME ARGS...: runs this file's step ARGS inside root NAME, output to
# the case's log (and the log's tail on failure).
enter() {
    local name=$1 log=$LOGS/$2.log rc=0
    shift
    bash tests/debian13/enter.sh --root "$KEYDIR/suite-$name" ${SYNC:+--sync} -- \
        bash /repo/tests/debian13/debian13.suite.sh --inside "$@" >"$log" 2>&1 || rc=$?
    [ "$rc" -eq 0 ] || tail -n 40 "$log" | sed 's/^/     | /' >&2
    return "$rc"
}

value() { sed -n "s/^$1=//p" "$LOGS/$2.log" | tail -n1; }

case_run() {
    unpack build
    local disk0 disk1
    disk0=$(du -sxb "$KEYDIR/suite-build" | cut -f1)
    SYNC=yes enter build run
    disk1=$(du -sxb "$KEYDIR/suite-build" | cut -f1)
    local rc s n dl unwanted
    rc=$(value make_run_rc run) s=$(value make_run_s run) n=$(value packages_installed run)
    dl=$(value download_bytes run) unwanted=$(value unwanted run)
    if [ "$rc" = 0 ] && grep -q '^run: the recording holds the 1000 Hz, 50 %, sine table sample for sample' "$LOGS/run.log"; then
        sys_pass "make run in a fresh root: $s s, judged demo: $(grep '^run: the recording holds' "$LOGS/run.log")"
    else
        sys_fail "make run in a fresh root" "expected: exit code 0 and the start tone held sample for sample" \
            "seen:     exit code ${rc:-none}; see $LOGS/run.log"
    fi
    sys_log "make run installed $n packages, $((dl / 1000000)) MB downloaded, $(((disk1 - disk0) / 1000000)) MB more on disk (root, clone and build)"
    if [ -n "$n" ] && [ -z "${unwanted// /}" ]; then
        sys_pass "make run installs no emulator, wine, cross compiler or packaging checker"
    else
        sys_fail "make run installs no emulator, wine, cross compiler or packaging checker" \
            "expected: none of them" "seen:     ${unwanted:-no count}"
    fi
}

# results LOG: how many of a suite's checks passed and which failed, from
# its ok and FAIL lines, and the runs that a crash of the sound server left
# without a verdict (system-linux.suite.sh names them), if any.
results() {
    local not_judged
    not_judged=$(sed -nE 's/^\[[^]]*\] ([^ ]+): not judged: .*/\1/p' "$1" | paste -sd ' ')
    echo "$(grep -c '] ok   ' "$1") passed, $(grep -c '] FAIL ' "$1") failed" \
        "$(sed -n 's/^\[[^]]*\] FAIL //p' "$1" | paste -sd ' ')${not_judged:+, not judged (the sound server crashed): $not_judged}"
}
# ctest_results LOG: ctest's summary line, or the first errors of the build.
ctest_results() { grep -E '^[0-9]+% tests passed|error:' "$1" | head -n 3 | paste -sd ' '; }

# in_build_root STEP NAME SUMMARY: runs STEP inside the root of the case
# run; NAME passes with what SUMMARY (a function of the step's log) says,
# or fails with it.
in_build_root() {
    local step=$1 name=$2 summary=$3 log=$LOGS/$1.log
    if [ ! -x "$KEYDIR/suite-build/root/tavrek/build/program/ui/tavrek" ]; then
        sys_fail "$name" "expected: the root of the case run" "seen:     none (run the case run first)"
        return 1
    fi
    if enter build "$step"; then
        sys_pass "$name: $("$summary" "$log")"
    else
        sys_fail "$name" "expected: every check passed" "seen:     $("$summary" "$log"); see $log"
    fi
}

case_tests() {
    in_build_root tests "linux preset built with -Werror; unit and platform tests" ctest_results
}

case_system() {
    in_build_root system "system tests on PipeWire" results || return
    sys_log "$(grep -m1 '^Compiled with libpipewire' "$LOGS/system.log"), WirePlumber $(value wireplumber system)"
}

case_accessibility() { in_build_root accessibility "accessibility on AT-SPI" results; }

case_appearance() { in_build_root appearance "appearance on Qt 6.8" results; }

case_wine() {
    in_build_root wine "Windows suite under wine 10: audio and dialog" results || return
    sys_log "$(grep -m1 '^wine-' "$LOGS/wine.log")"
}

case_deb() {
    local dir=$REPO/build/package changes out=$LOGS/autopkgtest rc t0
    if [ "$(sys_package_commit "$dir")" != "$(git rev-parse HEAD)" ]; then
        dir=$LOGS/package
        rm -rf "$dir"
        t0=$(sys_now)
        if ! bash tools/package.sh --deb-only "$dir" >"$LOGS/deb-build.log" 2>&1; then
            sys_fail "release .deb" "expected: make package's .deb" "seen:     see $LOGS/deb-build.log"
            return
        fi
        sys_log "the release's Debian package built on Debian 12 in $(sys_whole_seconds_since "$t0") s"
    fi
    changes=$(ls "$dir"/tavrek_*_amd64.changes 2>/dev/null | head -n1)
    [ -n "$changes" ] || {
        sys_fail "release .changes" "expected: $dir/tavrek_*_amd64.changes" "seen:     none"
        return
    }
    t0=$(sys_now)
    bash tests/package/autopkgtest.sh --release trixie --out "$out" "$changes" >"$LOGS/deb.log" 2>&1
    rc=$(value autopkgtest_rc deb)
    sys_log "autopkgtest in a clean Debian 13 root: $(sys_whole_seconds_since "$t0") s" \
        "(root cached: $(value autopkgtest_root_cached deb))"
    if [ "$rc" = 0 ] && grep -Eq '^start-tone +PASS' "$out/autopkgtest/summary" 2>/dev/null; then
        sys_pass "autopkgtest of $(basename "$changes") (built on Debian 12) on Debian 13:" \
            "$(paste -sd ' ' "$out/autopkgtest/summary")," \
            "$(grep -o 'Setting up tavrek ([^)]*)' "$out/autopkgtest/log" | head -n1)"
        grep -E '\] (ok  |FAIL)' "$out/autopkgtest/log" | sed 's/^/     | /' >&2
    else
        sys_fail "autopkgtest of $(basename "$changes") on Debian 13" "expected: exit code 0, start-tone PASS" \
            "seen:     exit code ${rc:-none}, $(paste -sd ' ' "$out/autopkgtest/summary" 2>/dev/null); see $LOGS/deb.log"
        tail -n 40 "$LOGS/deb.log" | sed 's/^/     | /' >&2
    fi
}

# A package must build from source on the current release: the source
# package, in a clean Debian 13 buildd root with only its Build-Depends.
case_source() {
    local dir=$LOGS/source-trixie t0 s debs
    rm -rf "$dir"
    t0=$(sys_now)
    if ! bash tools/package-deb.sh --suite trixie "$dir" >"$LOGS/source.log" 2>&1; then
        sys_fail "the source package builds on Debian 13" "expected: dpkg-buildpackage in a trixie buildd root" \
            "seen:     it failed; see $LOGS/source.log and build/deb-trixie/build.log"
        tail -n 20 "$LOGS/source.log" | sed 's/^/     | /' >&2
        return
    fi
    s=$(sys_whole_seconds_since "$t0")
    debs=$(cd "$dir" && ls tavrek_*_amd64.deb tavrek-dbgsym_*_amd64.deb 2>/dev/null | paste -sd ' ')
    if [ -n "$debs" ] && ls "$dir"/tavrek_*_amd64.changes >/dev/null 2>&1; then
        sys_pass "the source package builds on Debian 13 in a clean buildd root: $s s" \
            "(root: cached $(value buildd_cached source), mmdebstrap $(value buildd_build_s source) s;" \
            "$(sed -n 's/^built in //p' "$LOGS/source.log")) to $debs"
    else
        sys_fail "the source package builds on Debian 13" "expected: the .deb, the -dbgsym, the .changes" \
            "seen:     $(ls "$dir")"
    fi
}

cases=(run tests system accessibility appearance wine deb source)
[ $# -eq 0 ] || cases=("$@")
t_suite=$(sys_now)
for c in "${cases[@]}"; do
    if ! declare -F "case_$c" >/dev/null; then
        sys_fail "$c" "expected: a case of this suite" "seen:     no case_$c"
        continue
    fi
    sys_log "--- $c"
    t0=$(sys_now)
    "case_$c"
    sys_log "--- $c took $(sys_whole_seconds_since "$t0") s"
done
sys_log "debian13 suite took $(sys_whole_seconds_since "$t_suite") s"
sys_verdict debian13

#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# The package's autopkgtest (debian/tests/) as Debian's CI runs it: Debian's
# autopkgtest on the release's .changes, in a clean Debian 12 root
# (tests/package/autopkgtest.sh), where it installs the .deb and the test's
# Depends from the archive, starts the installed /usr/bin/tavrek under Xvfb
# with a private PulseAudio null sink, judges the recorded start tone sample
# for sample and closes the program with Escape (exit code 0).
# The .changes is `make package`'s, in build/package/, when it is of this
# commit (the package suite, which runs before this one, has just made it);
# otherwise the Debian half is built here (tools/package.sh --deb-only).
# Artefacts (autopkgtest's log and summary, the test's recording and the
# program's output) go to build/artifacts/autopkgtest/.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
REPO=$(pwd)

# shellcheck source=../harness/lib.sh
source "$REPO/tests/harness/lib.sh"
# The roots' caches (autopkgtest's, the build root's), named before the
# sandbox gives HOME a folder of its own.
export XDG_CACHE_HOME=${XDG_CACHE_HOME:-$HOME/.cache}
sys_init autopkgtest
stop() { sys_abort autopkgtest "$@"; }

head=$(git rev-parse HEAD)
PKG=$REPO/build/package
t0=$(sys_now)
if [ "$(sys_package_commit "$PKG")" = "$head" ] && ls "$PKG"/tavrek_*.changes >/dev/null 2>&1; then
    sys_log "build/package is of $head: its .changes is tested"
else
    PKG=$REPO/build/autopkgtest/package
    rm -rf "$PKG"
    sys_log "build/package is not of $head: the Debian package is built into $PKG"
    bash tools/package.sh --deb-only "$PKG" >"$SYS_ARTIFACTS/package.log" 2>&1 ||
        stop "tools/package.sh --deb-only" "$(tail -n 30 "$SYS_ARTIFACTS/package.log")"
    sys_log "built in $(sys_whole_seconds_since "$t0") s"
fi
changes=$(ls "$PKG"/tavrek_*.changes 2>/dev/null | head -n1)
[ -n "$changes" ] || stop "the .changes" "expected: $PKG/tavrek_*.changes" "seen:     $(ls "$PKG")"
# The tests come with the source package: a binary-only upload has none.
grep -q '\.dsc$' "$changes" || stop "the .changes carries the source package" "seen:     $(cat "$changes")"

t0=$(sys_now)
bash tests/package/autopkgtest.sh --release bookworm --out "$SYS_ARTIFACTS" "$changes" \
    >"$SYS_ARTIFACTS/run.log" 2>&1
rc=$(sed -n 's/^autopkgtest_rc=//p' "$SYS_ARTIFACTS/run.log")
summary=$SYS_ARTIFACTS/autopkgtest/summary
sys_log "autopkgtest $(dpkg-query -W -f '${Version}' autopkgtest) in a clean Debian 12 root:" \
    "$(sys_whole_seconds_since "$t0") s (root cached: $(sed -n 's/^autopkgtest_root_cached=//p' "$SYS_ARTIFACTS/run.log"))"
if [ "$rc" = 0 ] && grep -Eq '^start-tone +PASS' "$summary" 2>/dev/null; then
    sys_pass "autopkgtest $(basename "$changes"): $(paste -sd ' ' "$summary")"
    grep -E '\] (ok  |FAIL)' "$SYS_ARTIFACTS/autopkgtest/log" | sed 's/^/     | /' >&2
else
    sys_fail "autopkgtest $(basename "$changes")" "expected: exit code 0, start-tone PASS" \
        "seen:     exit code ${rc:-none}, $(paste -sd ' ' "$summary" 2>/dev/null)"
    tail -n 40 "$SYS_ARTIFACTS/run.log" | sed 's/^/     | /' >&2
fi
sys_verdict autopkgtest

#!/usr/bin/env bash
# The release packages as a user gets them. Runs `make package`'s script,
# then checks the Debian package: named after the project's version,
# lintian without errors, dependencies that are exactly the packages of the
# libraries the binary loads and that apt can resolve, and once unpacked
# (dpkg-deb -x into a scratch folder) a valid AppStream metainfo and desktop
# entry, the icon the entry names, a man page without warnings, and the
# program itself playing its start tone sample for sample on a private
# PulseAudio null sink under a headless X server. Then the Windows zip:
# tavrek.exe, a 32-bit program, and the README, nothing else.
# Artefacts (lintian report, apt simulation, recording) go to
# build/artifacts/package/.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
REPO=$(pwd)
PKG=$REPO/build/package

# shellcheck source=../sys/lib.sh
source "$REPO/tools/sys/lib.sh"
sys_init package

failures=0
ok() { echo "ok: $*"; }
bad() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

bash tools/package.sh >"$SYS_ARTIFACTS/package.log" 2>&1 || {
    tail -n 30 "$SYS_ARTIFACTS/package.log"
    echo "package: tools/package.sh failed"
    exit 1
}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' build/linux/CMakeCache.txt)
[ -n "$version" ] || {
    echo "package: no project version in build/linux/CMakeCache.txt"
    exit 1
}
DEB=$PKG/tavrek_${version}_amd64.deb
ZIP=$PKG/tavrek-${version}-win32.zip
[ -f "$DEB" ] || {
    echo "package: $DEB is missing:"
    ls -l "$PKG"
    exit 1
}

# ---- the Debian package -----------------------------------------------------

field() { dpkg-deb -f "$DEB" "$1"; }
control="$(field Package) $(field Version) $(field Architecture)"
if [ "$control" = "tavrek $version amd64" ]; then
    ok "control: $control"
else
    bad "control: $control, expected tavrek $version amd64"
fi

# lintian: errors fail, warnings and notes are listed.
lintian --info --display-level '>=info' "$DEB" >"$SYS_ARTIFACTS/lintian.txt" 2>&1
lintian_rc=$?  # 1 with errors, 2 when lintian itself fails
errors=$(grep -c '^E: ' "$SYS_ARTIFACTS/lintian.txt")
warnings=$(grep -c '^W: ' "$SYS_ARTIFACTS/lintian.txt")
if [ "$lintian_rc" -eq 0 ] && [ "$errors" -eq 0 ]; then
    ok "lintian $(lintian --version | cut -d' ' -f2): 0 errors, $warnings warnings," \
        "$(grep -c '^I: ' "$SYS_ARTIFACTS/lintian.txt") notes"
else
    cat "$SYS_ARTIFACTS/lintian.txt"
    bad "lintian: $errors errors (exit code $lintian_rc)"
fi
grep '^[WI]: ' "$SYS_ARTIFACTS/lintian.txt" | sed 's/^/  lintian /'

# The dependencies come from the binary: every library it loads belongs to a
# package named in Depends, and Depends names no package that the binary
# does not load a library of.
SCRATCH=$SYS_ROOT/unpacked
mkdir -p "$SCRATCH"
dpkg-deb -x "$DEB" "$SCRATCH" || bad "dpkg-deb -x"
TAVREK=$SCRATCH/usr/bin/tavrek
depends=$(field Depends)
# Package names of Depends, one a line, without versions.
dep_names=$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }')
needed_pkgs=()
while read -r lib; do
    path=$(ldd "$TAVREK" | awk -v l="$lib" '$1 == l { print $3 }')
    owner=$(dpkg-query -S "$(readlink -f "$path")" 2>/dev/null | head -n1 | cut -d: -f1)
    [ -n "$owner" ] || owner=$(dpkg-query -S "$path" 2>/dev/null | head -n1 | cut -d: -f1)
    needed_pkgs+=("$owner")
    if [ -z "$owner" ]; then
        bad "no package holds $lib ($path)"
    elif ! grep -Fqx "$owner" <<<"$dep_names"; then
        bad "Depends lacks $owner, the package of $lib"
    fi
done < <(objdump -p "$TAVREK" | awk '$1 == "NEEDED" { print $2 }')
for d in $dep_names; do
    printf '%s\n' "${needed_pkgs[@]}" | grep -Fqx "$d" || bad "Depends names $d, whose libraries tavrek does not load"
done
echo "Depends: $depends"
if [ ${#needed_pkgs[@]} -ge 5 ]; then
    ok "Depends matches the ${#needed_pkgs[@]} libraries tavrek loads"
else
    bad "only ${#needed_pkgs[@]} libraries found in the binary"
fi

# apt can resolve the dependencies (a simulation: nothing is installed).
if apt-get install --simulate -o Debug::NoLocking=1 "$DEB" >"$SYS_ARTIFACTS/apt-simulate.txt" 2>&1 &&
    grep -q '^Inst tavrek ' "$SYS_ARTIFACTS/apt-simulate.txt"; then
    ok "apt-get install --simulate: $(grep -c '^Inst ' "$SYS_ARTIFACTS/apt-simulate.txt") package(s) to install"
else
    cat "$SYS_ARTIFACTS/apt-simulate.txt"
    bad "apt-get install --simulate $DEB"
fi

# What the package holds.
for f in usr/bin/tavrek usr/share/applications/tavrek.desktop usr/share/man/man1/tavrek.1.gz \
    usr/share/doc/tavrek/copyright usr/share/doc/tavrek/changelog.gz; do
    [ -f "$SCRATCH/$f" ] || bad "the package lacks /$f"
done
metainfo=$(find "$SCRATCH/usr/share/metainfo" -name '*.metainfo.xml' 2>/dev/null)
if [ "$(wc -w <<<"$metainfo")" -ne 1 ]; then
    bad "expected one metainfo file in /usr/share/metainfo, found: ${metainfo:-none}"
else
    if appstreamcli validate --no-net --pedantic "$metainfo" >"$SYS_ARTIFACTS/appstream.txt" 2>&1; then
        ok "appstreamcli validate --pedantic $(basename "$metainfo")"
    else
        cat "$SYS_ARTIFACTS/appstream.txt"
        bad "appstreamcli validate $(basename "$metainfo")"
    fi
    id=$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$metainfo")
    [ "$(basename "$metainfo")" = "$id.metainfo.xml" ] || bad "metainfo file name does not match its id $id"
    launch=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
    [ -f "$SCRATCH/usr/share/applications/$launch" ] || bad "metainfo launches $launch, not in the package"
    grep -q "<release version=\"$version\"" "$metainfo" || bad "metainfo has no release $version"
    if ! grep -q '<screenshot type="default">' "$metainfo" || ! grep -q '<image>https://' "$metainfo"; then
        bad "metainfo has no screenshot"
    fi
    grep -q '<description>' "$metainfo" || bad "metainfo has no description"
fi
desktop=$SCRATCH/usr/share/applications/tavrek.desktop
if out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ]; then
    ok "desktop-file-validate tavrek.desktop"
else
    bad "desktop-file-validate: $out"
fi
icon=$(sed -n 's/^Icon=//p' "$desktop")
if [ -n "$(find "$SCRATCH/usr/share/icons/hicolor" -name "$icon.png" 2>/dev/null)" ]; then
    ok "icon $icon.png in hicolor"
else
    bad "the desktop entry's icon $icon is not in the package"
fi
manwarn=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$SCRATCH/usr/share/man/man1/tavrek.1.gz" 2>&1 >/dev/null)
if [ -z "$manwarn" ]; then ok "man page renders without warnings"; else bad "man page: $manwarn"; fi

# The unpacked program plays its start tone.
TONE_CHECK=$REPO/build/linux/tools/tone_check
cmake --build --preset linux --target tone_check >"$SYS_ARTIFACTS/build-tone-check.log" 2>&1 ||
    bad "building tone_check"
play_start_tone() {
    sys_start_xvfb || return 1
    sys_start_pulse tavrek_pkg Tavrek_Package_Sink || return 1
    local rec=$SYS_ARTIFACTS/recording.raw
    sys_start_parec tavrek_pkg "$rec" || return 1
    local start
    start=$(sys_rec_position "$(sys_now)")
    SDL_AUDIODRIVER=pulseaudio "${SYS_PRIORITY[@]}" "$TAVREK" >"$SYS_ROOT/tavrek.log" 2>&1 &
    local pid=$!
    sys_track "$pid"
    local win
    win=$(sys_find_window 30 --name '^Генератор$') || {
        echo "no dialog from the unpacked program:"
        cat "$SYS_ROOT/tavrek.log"
        return 1
    }
    sys_screenshot "$SYS_ARTIFACTS/dialog.png" "$win"
    sys_wait_rec_until $((start + 5 * SYS_RATE)) 30 || return 1
    timeout 10 xdotool windowfocus --sync "$win" && sleep 0.3 && xdotool key Escape
    sys_wait_exit "$pid" 5 || {
        echo "the program still runs 5 s after Escape"
        return 1
    }
    [ "$SYS_EXIT_CODE" = 0 ] || {
        echo "exit code $SYS_EXIT_CODE"
        return 1
    }
    # Up to 8 dropouts where the output ran dry on a starved machine are
    # reported, not failed (as in the system suite).
    "$TONE_CHECK" --file "$rec" --from-sample $((start + SYS_RATE)) --to-sample $((start + 5 * SYS_RATE)) \
        --expect 1000,50,sine --allow-dropouts 8 >"$SYS_ARTIFACTS/tone_check.txt" 2>&1 || {
        cat "$SYS_ARTIFACTS/tone_check.txt"
        return 1
    }
    local from until
    from=$(sed -n 's/^tone_start=//p' "$SYS_ARTIFACTS/tone_check.txt")
    until=$(sed -n 's/^checked_until=//p' "$SYS_ARTIFACTS/tone_check.txt")
    [ $((until - from)) -ge $((3 * SYS_RATE)) ] || {
        echo "only $((until - from)) samples of tone checked"
        return 1
    }
    echo "$(((until - from) * 1000 / SYS_RATE)) ms of the 1000 Hz sine checked sample for sample," \
        "$(sed -n 's/^dropouts=//p' "$SYS_ARTIFACTS/tone_check.txt") dropouts, exit code 0 after Escape"
}
# Run in this shell, not in a command substitution's subshell, so that the
# processes it starts are tracked here and stopped by the cleanup at exit.
if play_start_tone >"$SYS_ROOT/play.out" 2>&1; then
    ok "unpacked /usr/bin/tavrek: $(cat "$SYS_ROOT/play.out")"
else
    cat "$SYS_ROOT/play.out"
    bad "the unpacked program does not play its start tone"
fi

# ---- the Windows zip --------------------------------------------------------

if [ ! -f "$ZIP" ]; then
    bad "$ZIP is missing"
else
    listing=$(cmake -E tar tf "$ZIP" | sort | tr '\n' ' ')
    [ "$listing" = "README.txt tavrek.exe " ] || bad "the zip holds: $listing (expected README.txt tavrek.exe)"
    (cd "$SYS_ROOT" && cmake -E tar xf "$ZIP") || bad "unzip"
    machine=$(x86_64-w64-mingw32-objdump -f "$SYS_ROOT/tavrek.exe" 2>/dev/null | sed -n 's/.*file format //p')
    [ "$machine" = pei-i386 ] || bad "tavrek.exe in the zip is '$machine', expected pei-i386 (32-bit)"
    grep -q "version $version" "$SYS_ROOT/README.txt" || bad "the zip's README does not name version $version"
    [ "$(grep -c $'\r$' "$SYS_ROOT/README.txt")" -eq "$(wc -l <"$SYS_ROOT/README.txt")" ] ||
        bad "the zip's README does not have Windows line ends"
    ok "$(basename "$ZIP"): tavrek.exe ($machine) and README.txt"
fi

echo "sizes: $(basename "$DEB") $(stat -c %s "$DEB") bytes (installed $(field Installed-Size) KiB)," \
    "$(basename "$ZIP") $(stat -c %s "$ZIP" 2>/dev/null) bytes"
if [ "$failures" -gt 0 ]; then
    echo "package: $failures check(s) failed"
    exit 1
fi
echo "package: all checks passed"

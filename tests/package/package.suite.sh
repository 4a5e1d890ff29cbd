#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# The release packages as a user gets them. Runs `make package`'s script,
# then checks the Debian release: the .changes with every file it names
# (source package, .deb, -dbgsym, .buildinfo), SHA256SUMS over the folder,
# the .deb named after the changelog's version whose upstream part is the
# project's, lintian as the archive runs it over source and binaries with no
# tag that debian/ does not override, hardening-check's five "yes" on the
# program, dependencies that are exactly the packages of the
# libraries the binary loads and that apt can resolve, and once unpacked
# (dpkg-deb -x into a scratch folder) a valid AppStream metainfo and desktop
# entry, the icon the entry names, a man page without warnings, and the
# program itself playing its start tone sample for sample on a private
# PulseAudio null sink under a headless X server; and appstreamcli compose
# over the unpacked tree, as a distribution's catalogue builder runs it, with
# no hint of severity error or warning and the component in the catalogue it
# writes; the -dbgsym's debug file under the program's build id and named
# by its .gnu_debuglink, and gdb's backtrace from a core of the unpacked
# program with our functions and source lines, from the -dbgsym alone.
# Then the Windows zip:
# tavrek.exe, a 32-bit program, the README and the two notices (LICENSE.txt,
# THIRD-PARTY-NOTICES.txt), nothing else, every entry at the commit's time.
# Then the signatures: build/package's Windows files unsigned and saying so,
# and the Windows half run again with a certificate made for the run, its
# exe and installer verified. Then the Windows installer: its tables as
# msiinfo reads them (32-bit, per machine, the upgrade rules, no custom
# action, no restart, the commit's time, and Windows Installer's rules for
# shortcut icons, file versions, short names and key paths), the same four
# files as the zip, product and package codes that follow the commit and
# the contents, and under wine64 in a fresh prefix (the signed installer)
# silent installation, a second
# installation of the same package, a build of another commit of the same version and
# an older version refused, removal, an upgrade from an older version, and
# removal by product code, each read back from the prefix's files, shortcut
# and registry.
# Artefacts (lintian report, hardening-check, gdb backtraces, apt
# simulation, compose report and catalogue, recording, msiexec logs) go to
# build/artifacts/package/.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
REPO=$(pwd)
PKG=$REPO/build/package

# shellcheck source=../harness/lib.sh
source "$REPO/tests/harness/lib.sh"
# The build root's cache (tools/buildd-root.sh), named before the sandbox
# gives HOME a folder of its own: otherwise every run makes the root anew.
export XDG_CACHE_HOME=${XDG_CACHE_HOME:-$HOME/.cache}
sys_init package

stop() { sys_abort package "$@"; }

bash tools/package.sh >"$SYS_ARTIFACTS/package.log" 2>&1 ||
    stop "tools/package.sh" "$(tail -n 30 "$SYS_ARTIFACTS/package.log")"
# The linux preset gives the project's version and builds the recording's
# judge (make package itself no longer configures it).
[ -f build/linux/CMakeCache.txt ] || cmake --preset linux >"$SYS_ARTIFACTS/configure.log" 2>&1
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' build/linux/CMakeCache.txt)
[ -n "$version" ] || stop "the project version in build/linux/CMakeCache.txt"
# The Debian package's version: the changelog's (upstream-revision).
deb_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
DEB=$PKG/tavrek_${deb_version}_amd64.deb
DBGSYM=$PKG/tavrek-dbgsym_${deb_version}_amd64.deb
CHANGES=$PKG/tavrek_${deb_version}_amd64.changes
ZIP=$PKG/tavrek-${version}-win32.zip
[ -f "$DEB" ] || stop "$DEB is missing" "$(ls -l "$PKG")"

# ---- the Debian package -----------------------------------------------------

field() { dpkg-deb -f "$DEB" "$1"; }
control="$(field Package) $(field Version) $(field Architecture) $(field Section) $(field Priority)"
if [ "$control" = "tavrek $deb_version amd64 sound optional" ] && [ "${deb_version%-*}" = "$version" ]; then
    sys_pass "control: $control (upstream $version, the project's version)"
else
    sys_fail "control: $control, expected tavrek $version-<revision> amd64 sound optional"
fi
# Every file the release names (the .changes: source and binaries) is there.
missing=$(sed -n '/^Files:/,/^[^ ]/ s/^ [0-9a-f]\{32\} [0-9]* [^ ]* [^ ]* //p' "$CHANGES" 2>/dev/null |
    while read -r f; do [ -f "$PKG/$f" ] || echo "$f"; done)
if [ -f "$CHANGES" ] && [ -z "$missing" ] && [ -f "$DBGSYM" ] &&
    [ -n "$(ls "$PKG"/tavrek_"$deb_version".dsc "$PKG"/tavrek_"$version".orig.tar.* 2>/dev/null)" ]; then
    sys_pass "$(basename "$CHANGES"): $(sed -n 's/^Binary: //p' "$CHANGES"), source, .buildinfo, all in place"
else
    sys_fail "the release's files" "expected: $(basename "$CHANGES") with the .dsc, orig tarball, .deb and -dbgsym" \
        "seen:     missing ${missing:-none named}; $(ls "$PKG" | paste -sd ' ')"
fi

# SHA256SUMS names every other file of the release once, each with its sum.
listed=$(awk '{ print $2 }' "$PKG/SHA256SUMS" 2>/dev/null | LC_ALL=C sort)
present=$(cd "$PKG" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | LC_ALL=C sort)
if [ -n "$listed" ] && [ "$listed" = "$present" ] &&
    (cd "$PKG" && sha256sum --quiet -c SHA256SUMS) >"$SYS_ARTIFACTS/sha256sums.txt" 2>&1; then
    sys_pass "SHA256SUMS: $(grep -c . <<<"$listed") files, every one of build/package, each sum right"
else
    sys_fail "SHA256SUMS" "expected: every file of build/package with its sum" \
        "seen:     listed '$(paste -sd ' ' <<<"$listed")', present '$(paste -sd ' ' <<<"$present")';" \
        "          $(head -n3 "$SYS_ARTIFACTS/sha256sums.txt" | paste -sd ' ')"
fi

# lintian as the archive runs it, over source and binaries: any tag fails
# unless debian/*lintian-overrides overrides it with its reason.
lintian --pedantic --display-info --display-experimental --show-overrides "$CHANGES" \
    >"$SYS_ARTIFACTS/lintian.txt" 2>&1
lintian_rc=$?  # 1 with errors, 2 when lintian itself fails
tags=$(grep -E '^[EWIPXC]: ' "$SYS_ARTIFACTS/lintian.txt")
if [ "$lintian_rc" -eq 0 ] && [ -z "$tags" ] && [ -f "$CHANGES" ]; then
    sys_pass "lintian $(lintian --version | cut -d' ' -f2) --pedantic --display-info --display-experimental" \
        "on $(basename "$CHANGES"): no tag, $(grep -c '^O: ' "$SYS_ARTIFACTS/lintian.txt") overridden"
else
    cat "$SYS_ARTIFACTS/lintian.txt"
    sys_fail "lintian on $(basename "$CHANGES") (exit code $lintian_rc): $(grep -c . <<<"$tags") tag(s)" "$tags"
fi
grep '^O: ' "$SYS_ARTIFACTS/lintian.txt" | sed 's/^/  lintian /'

# The dependencies come from the binary: every library it loads belongs to a
# package named in Depends, and Depends names no package that the binary
# does not load a library of.
SCRATCH=$SYS_ROOT/unpacked
mkdir -p "$SCRATCH"
dpkg-deb -x "$DEB" "$SCRATCH" || sys_fail "dpkg-deb -x"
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
        sys_fail "no package holds $lib ($path)"
    elif ! grep -Fqx "$owner" <<<"$dep_names"; then
        sys_fail "Depends lacks $owner, the package of $lib"
    fi
done < <(objdump -p "$TAVREK" | awk '$1 == "NEEDED" { print $2 }')
for d in $dep_names; do
    printf '%s\n' "${needed_pkgs[@]}" | grep -Fqx "$d" || sys_fail "Depends names $d, whose libraries tavrek does not load"
done
echo "Depends: $depends"
if [ ${#needed_pkgs[@]} -ge 5 ]; then
    sys_pass "Depends matches the ${#needed_pkgs[@]} libraries tavrek loads"
else
    sys_fail "only ${#needed_pkgs[@]} libraries found in the binary"
fi
# On a Wayland session Qt needs its Wayland plugin to be a native client; on
# GTK desktops its GTK platform theme to take the desktop's colours.
recommends=$(field Recommends)
for wanted in "qt6-wayland:a native Wayland client" "qt6-gtk-platformtheme:the GTK desktop's colours"; do
    if tr ',' '\n' <<<"$recommends" | awk '{ print $1 }' | grep -Fqx "${wanted%%:*}"; then
        sys_pass "Recommends ${wanted%%:*} (${wanted#*:})"
    else
        sys_fail "Recommends ($recommends) lacks ${wanted%%:*}"
    fi
done

# The distribution's hardening reached the shipped program (dpkg-buildflags
# with hardening=+all, CPPFLAGS and LDFLAGS included): each of these five
# lines of hardening-check (devscripts) must say "yes". Its other lines
# (stack clash protection, control flow integrity: flags that dpkg-buildflags
# of Debian 12 does not pass) are listed.
hardening-check "$TAVREK" >"$SYS_ARTIFACTS/hardening-check.txt" 2>&1
not_yes=()
for line in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
    "Read-only relocations" "Immediate binding"; do
    answer=$(sed -n "s/^ $line: //p" "$SYS_ARTIFACTS/hardening-check.txt")
    [[ $answer == yes* ]] || not_yes+=("$line: ${answer:-no such line}")
done
if [ ${#not_yes[@]} -eq 0 ]; then
    sys_pass "hardening-check /usr/bin/tavrek: PIE, stack protector, fortified functions, RELRO, BIND_NOW"
else
    cat "$SYS_ARTIFACTS/hardening-check.txt"
    sys_fail "hardening-check /usr/bin/tavrek" "${not_yes[@]}"
fi
grep -v -e '^/' -e 'Position\|Stack protected\|Fortify\|Read-only\|Immediate' \
    "$SYS_ARTIFACTS/hardening-check.txt" | sed 's/^ */  hardening-check: /'

# apt can resolve the dependencies (a simulation: nothing is installed).
if apt-get install --simulate -o Debug::NoLocking=1 "$DEB" >"$SYS_ARTIFACTS/apt-simulate.txt" 2>&1 &&
    grep -q '^Inst tavrek ' "$SYS_ARTIFACTS/apt-simulate.txt"; then
    sys_pass "apt-get install --simulate: $(grep -c '^Inst ' "$SYS_ARTIFACTS/apt-simulate.txt") package(s) to install"
else
    cat "$SYS_ARTIFACTS/apt-simulate.txt"
    sys_fail "apt-get install --simulate $DEB"
fi

# What the package holds.
for f in usr/bin/tavrek usr/share/applications/tavrek.desktop usr/share/man/man1/tavrek.1.gz \
    usr/share/doc/tavrek/copyright usr/share/doc/tavrek/changelog.Debian.gz; do
    [ -f "$SCRATCH/$f" ] || sys_fail "the package lacks /$f"
done
metainfo=$(find "$SCRATCH/usr/share/metainfo" -name '*.metainfo.xml' 2>/dev/null)
if [ "$(wc -w <<<"$metainfo")" -ne 1 ]; then
    sys_fail "expected one metainfo file in /usr/share/metainfo, found: ${metainfo:-none}"
else
    if appstreamcli validate --no-net --pedantic "$metainfo" >"$SYS_ARTIFACTS/appstream.txt" 2>&1; then
        sys_pass "appstreamcli validate --pedantic $(basename "$metainfo")"
    else
        cat "$SYS_ARTIFACTS/appstream.txt"
        sys_fail "appstreamcli validate $(basename "$metainfo")"
    fi
    id=$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$metainfo")
    [ "$(basename "$metainfo")" = "$id.metainfo.xml" ] || sys_fail "metainfo file name does not match its id $id"
    launch=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
    [ -f "$SCRATCH/usr/share/applications/$launch" ] || sys_fail "metainfo launches $launch, not in the package"
    grep -q "<release version=\"$version\"" "$metainfo" || sys_fail "metainfo has no release $version"
    if ! grep -q '<screenshot type="default">' "$metainfo" || ! grep -q '<image>https://' "$metainfo"; then
        sys_fail "metainfo has no screenshot"
    fi
    grep -q '<description>' "$metainfo" || sys_fail "metainfo has no description"
fi
desktop=$SCRATCH/usr/share/applications/tavrek.desktop
if out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ]; then
    sys_pass "desktop-file-validate tavrek.desktop"
else
    sys_fail "desktop-file-validate: $out"
fi
icon=$(sed -n 's/^Icon=//p' "$desktop")
icon_sizes=$(find "$SCRATCH/usr/share/icons/hicolor" -path "*/apps/$icon.png" 2>/dev/null |
    sed 's|.*/hicolor/\([^/]*\)/apps/.*|\1|' | sort -n | paste -sd ' ')
if [ -n "$icon_sizes" ]; then
    sys_pass "icon $icon.png in hicolor: $icon_sizes"
else
    sys_fail "the desktop entry's icon $icon is not in the package"
fi
# What a distribution's catalogue builder makes of the package: appstreamcli
# compose over the unpacked tree, as Debian's archive does for every package.
# --no-net keeps it offline: without it compose downloads the screenshot to
# measure it (a warning here, where the host cannot be reached, and the
# screenshot left out of the catalogue); with it the screenshot goes into the
# catalogue as the metainfo's URL. No --media-dir, since nothing is served.
# Every hint of severity error or warning fails; the others are listed.
COMPOSE=$SYS_ROOT/compose
compose_cmd=(appstreamcli compose --no-net --print-report=full --origin=tavrek
    --prefix=/usr --result-root="$COMPOSE/out" --hints-dir="$COMPOSE/hints" "$SCRATCH")
NO_COLOR=1 "${compose_cmd[@]}" >"$SYS_ARTIFACTS/compose.txt" 2>&1
compose_rc=$?
sed -i 's/\x1b\[[0-9;]*m//g' "$SYS_ARTIFACTS/compose.txt"  # 0.16.1 colours even with --no-color
compose_line="${compose_cmd[*]}"
echo "${compose_line//"$SYS_ROOT"/\$ROOT}" >"$SYS_ARTIFACTS/compose-command.txt"
hints_yaml=$COMPOSE/hints/tavrek.hints.yaml
# The hints file holds two YAML documents: the definition of every tag with
# its severity, then the hints raised, by unit and component. One line per
# hint: SEVERITY COMPONENT TAG (a tag without a definition counts as error).
hints=$(python3 - "$hints_yaml" <<'PY' 2>&1
import sys, yaml
with open(sys.argv[1]) as f:
    definitions, *reports = yaml.safe_load_all(f)
severity = {d["Tag"]: d["Severity"] for d in definitions}
for report in reports:
    for unit in report or []:
        for entry in unit.get("Hints") or []:
            for cid, raised in entry.items():
                for hint in raised:
                    print(severity.get(hint["tag"], "error"), cid, hint["tag"])
PY
)
hints_rc=$?
if [ "$hints_rc" -ne 0 ] || [ ! -f "$hints_yaml" ]; then
    cat "$SYS_ARTIFACTS/compose.txt"
    sys_fail "appstreamcli compose wrote no readable hints file (exit code $compose_rc): $hints"
else
    cp "$hints_yaml" "$SYS_ARTIFACTS/compose-hints.yaml"
    grave=$(grep -E '^(error|warning) ' <<<"$hints")
    if [ "$compose_rc" -eq 0 ] && [ -z "$grave" ]; then
        sys_pass "appstreamcli compose $(appstreamcli --version | sed -n 's/^AppStream version: //p'):" \
            "no hint of severity error or warning, $(grep -c . <<<"$hints") other(s)"
    else
        cat "$SYS_ARTIFACTS/compose.txt"
        sys_fail "appstreamcli compose (exit code $compose_rc): ${grave:-no hint, yet it failed}"
    fi
    while read -r hint; do
        [ -z "$hint" ] || echo "  compose hint: $hint"
    done <<<"$hints"
fi

# The component in the catalogue compose wrote, with what a software centre
# shows: name, summary, a cached icon of 64 or 128 px (each cached icon the
# same pixels as the package's icon of that size, not one compose scaled),
# the desktop entry to launch, categories and the screenshot.
catalog=$COMPOSE/out/usr/share/swcatalog/xml/tavrek.xml.gz
if [ ! -f "$catalog" ] || [ -z "$metainfo" ] || [ "$(wc -w <<<"$metainfo")" -ne 1 ]; then
    sys_fail "no catalogue at ${catalog#"$SYS_ROOT"/} or no metainfo to compare it with"
else
    gzip -dc "$catalog" >"$SYS_ARTIFACTS/catalog.xml"
    in_meta() { xmllint --xpath "string($1)" "$metainfo"; }
    comp="/components/component[id='$id']"
    in_cat() { xmllint --xpath "string($comp$1)" "$SYS_ARTIFACTS/catalog.xml"; }
    entries=$(xmllint --xpath "count($comp)" "$SYS_ARTIFACTS/catalog.xml" 2>/dev/null)
    catalog_faults=0
    cat_bad() {
        sys_fail "catalogue: $*"
        catalog_faults=$((catalog_faults + 1))
    }
    # cat_same WHAT VALUE EXPECTED: a value that is there and is the expected one.
    cat_same() {
        if [ -z "$2" ] || [ "$2" != "$3" ]; then cat_bad "$1 '$2', expected '$3'"; fi
    }
    if [ "$entries" != 1 ]; then
        cat_bad "${entries:-no} components with id $id (the catalogue holds" \
            "$(grep -c '<component ' "$SYS_ARTIFACTS/catalog.xml") components)"
    else
        name=$(in_cat /name)
        cat_same name "$name" "$(in_meta /component/name)"
        summary=$(in_cat '/summary[not(@xml:lang)]')
        cat_same summary "$summary" "$(in_meta '/component/summary[not(@xml:lang)]')"
        launchable=$(in_cat "/launchable[@type='desktop-id']")
        cat_same launchable "$launchable" "$launch"
        [ -f "$SCRATCH/usr/share/applications/$launchable" ] ||
            cat_bad "launches $launchable, not in the package"
        categories=$(xmllint --xpath "$comp/categories/category/text()" "$SYS_ARTIFACTS/catalog.xml" |
            tr '\n' ';')
        cat_same categories "$categories" "$(sed -n 's/^Categories=//p' "$desktop")"
        shot=$(in_cat "/screenshots/screenshot[@type='default']/image")
        cat_same "default screenshot" "$shot" \
            "$(in_meta "/component/screenshots/screenshot[@type='default']/image")"
        cached=()
        for size in 48 64 128; do
            file=$(in_cat "/icon[@type='cached'][@width='$size'][@height='$size']")
            [ -n "$file" ] || continue
            png=$COMPOSE/out/usr/share/swcatalog/icons/tavrek/${size}x${size}/$file
            # Pixels that differ from the package's icon of that size (0: the same picture).
            shipped=$SCRATCH/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
            differ=$(compare -metric AE "$png" "$shipped" null: 2>&1)
            if [ "$(identify -format '%wx%h' "$png" 2>/dev/null)" = "${size}x$size" ] &&
                [ "$differ" = 0 ]; then
                cached+=("${size}x$size")
            else
                cat_bad "cached icon ${png#"$SYS_ROOT"/}: $differ pixel(s) differ from the package's"
            fi
        done
        [[ " ${cached[*]} " =~ \ (64x64|128x128)\  ]] || cat_bad "no cached icon of 64 or 128 px"
        if [ "$catalog_faults" -eq 0 ]; then
            sys_pass "catalogue entry $id: '$name', '$summary', cached icon ${cached[*]}," \
                "launches $launchable, categories $categories, screenshot $shot"
        fi
    fi
fi

manwarn=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$SCRATCH/usr/share/man/man1/tavrek.1.gz" 2>&1 >/dev/null)
if [ -z "$manwarn" ]; then sys_pass "man page renders without warnings"; else sys_fail "man page: $manwarn"; fi

# The unpacked program plays its start tone.
TONE_CHECK=$REPO/build/linux/tests/harness/judge/tone_check
cmake --build --preset linux --target tone_check >"$SYS_ARTIFACTS/build-tone-check.log" 2>&1 ||
    sys_fail "building tone_check"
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
    sys_pass "unpacked /usr/bin/tavrek: $(cat "$SYS_ROOT/play.out")"
else
    cat "$SYS_ROOT/play.out"
    sys_fail "the unpacked program does not play its start tone"
fi

# The debug information: the -dbgsym package holds it under the build id of
# the shipped binary, which names it in .gnu_debuglink (file name and CRC).
DEBUG=$SYS_ROOT/dbgsym
mkdir -p "$DEBUG"
build_id=$(readelf -n "$TAVREK" 2>/dev/null | sed -n 's/^ *Build ID: //p')
if [ ! -f "$DBGSYM" ] || ! dpkg-deb -x "$DBGSYM" "$DEBUG"; then
    sys_fail "the -dbgsym package" "expected: $DBGSYM" "seen:     none, or it does not unpack"
else
    debug_file=$DEBUG/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
    debug_facts=$(python3 - "$TAVREK" "$debug_file" <<'PY'
import subprocess, sys, tempfile, zlib
program, debug = sys.argv[1:]
with tempfile.TemporaryDirectory() as scratch:
    subprocess.run(["objcopy", "--dump-section", ".gnu_debuglink=%s/link" % scratch, program,
                    scratch + "/copy"], check=True)
    link = open(scratch + "/link", "rb").read()
name = link[:link.index(b"\0")].decode()
crc = int.from_bytes(link[-4:], "little")
print("debuglink=%s crc=%08x" % (name, crc))
print("file_crc=%08x" % (zlib.crc32(open(debug, "rb").read()) & 0xFFFFFFFF))
PY
    )
    debug_id=$(readelf -n "$debug_file" 2>/dev/null | sed -n 's/^ *Build ID: //p')
    link_name=$(sed -n 's/^debuglink=\([^ ]*\) .*/\1/p' <<<"$debug_facts")
    link_crc=$(sed -n 's/.* crc=//p' <<<"$debug_facts")
    file_crc=$(sed -n 's/^file_crc=//p' <<<"$debug_facts")
    dbg_field=$(dpkg-deb -f "$DBGSYM" Build-Ids)
    if [ -n "$build_id" ] && [ "$debug_id" = "$build_id" ] && [ "$dbg_field" = "$build_id" ] &&
        [ "$link_name" = "$(basename "$debug_file")" ] && [ -n "$link_crc" ] && [ "$link_crc" = "$file_crc" ] &&
        readelf -S "$debug_file" | grep -q ' \.debug_info '; then
        sys_pass "$(basename "$DBGSYM"): /usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug with" \
            "DWARF, build id $build_id as the program's; the program's .gnu_debuglink names it, CRC $link_crc"
    else
        sys_fail "the -dbgsym package matches the program" \
            "expected: build id $build_id, a .debug of that id with DWARF, debuglink to it with its CRC" \
            "seen:     .debug build id '${debug_id:-none}', Build-Ids '$dbg_field', $debug_facts"
    fi
fi

# A core of the unpacked program, read with gdb and nothing but the two
# packages: a backtrace with our functions and their source lines. The
# program runs on the X server and sound server of the start-tone check and
# is ended with SIGABRT, so that the kernel writes the core, when cores go to
# a file; where core_pattern hands them to a program (systemd-coredump,
# apport), gdb's gcore takes the core of the running program instead. The
# same core read without the debug information must give no source line,
# so that the lines are known to come from the -dbgsym package.
core_of_program() {
    local dir=$SYS_ROOT/core pattern pid win core
    mkdir -p "$dir"
    pattern=$(cat /proc/sys/kernel/core_pattern)
    (cd "$dir" && ulimit -c unlimited && SDL_AUDIODRIVER=pulseaudio exec "$TAVREK") \
        >"$SYS_ROOT/tavrek-core.log" 2>&1 &
    pid=$!
    sys_track "$pid"
    win=$(sys_find_window 30 --name '^Генератор$') || {
        echo "no dialog from the unpacked program:"
        cat "$SYS_ROOT/tavrek-core.log"
        return 1
    }
    sleep 1
    if [[ $pattern == /* || $pattern == \|* ]]; then
        echo "how=gcore (core_pattern $pattern)"
        gcore -o "$dir/core" "$pid" >"$SYS_ROOT/gcore.log" 2>&1 || {
            cat "$SYS_ROOT/gcore.log"
            return 1
        }
        kill -KILL "$pid"
        sys_wait_exit "$pid" 5
    else
        echo "how=SIGABRT (core_pattern $pattern)"
        kill -ABRT "$pid"
        sys_wait_exit "$pid" 10 || return 1
        echo "exit=$SYS_EXIT_CODE"
    fi
    core=$(find "$dir" -maxdepth 1 -name 'core*' -type f | head -n1)
    [ -n "$core" ] || {
        echo "no core in $dir (core_pattern $pattern)"
        return 1
    }
    echo "core=$core"
}
gdb_backtrace() {  # gdb_backtrace CORE DEBUG-DIR
    gdb -batch -nx -iex 'set debuginfod enabled off' -iex "set debug-file-directory $2" \
        -ex 'thread apply all bt' "$TAVREK" "$1" 2>&1
}
if core_of_program >"$SYS_ROOT/core.out" 2>&1; then
    core=$(sed -n 's/^core=//p' "$SYS_ROOT/core.out")
    gdb_backtrace "$core" "$DEBUG/usr/lib/debug" >"$SYS_ARTIFACTS/gdb-backtrace.txt"
    gdb_backtrace "$core" "$SYS_ROOT/no-such-folder" >"$SYS_ARTIFACTS/gdb-backtrace-without-dbgsym.txt"
    # Frames in our own code: "#N ... in NAME (...) at ./DIR/FILE.cpp:LINE".
    ours='^#[0-9]+ .* at \./(engine|platform|audio|ui|resources)/[^ ]+\.(cpp|h):[0-9]+$'
    frames=$(grep -E "$ours" "$SYS_ARTIFACTS/gdb-backtrace.txt")
    without=$(grep -cE ' at [^ ]+:[0-9]+$' "$SYS_ARTIFACTS/gdb-backtrace-without-dbgsym.txt")
    if [ -n "$frames" ] && [ "$without" -eq 0 ]; then
        sys_pass "gdb, a core of the unpacked program ($(sed -n 's/^how=//p' "$SYS_ROOT/core.out")) and the" \
            "-dbgsym: $(grep -c . <<<"$frames") frames of our code with function and line, e.g." \
            "$(head -n1 <<<"$frames" | sed 's/^#[0-9]* *\(0x[0-9a-f]* in \)\?//')"
        sed 's/^/  gdb: /' <<<"$frames"
    else
        cat "$SYS_ROOT/core.out" "$SYS_ARTIFACTS/gdb-backtrace.txt"
        sys_fail "a backtrace with names and lines from a core" \
            "expected: frames of our code at ./DIR/FILE.cpp:LINE with the -dbgsym, none without" \
            "seen:     $(grep -c . <<<"$frames") with, $without source line(s) without"
    fi
else
    cat "$SYS_ROOT/core.out"
    sys_fail "a core of the unpacked program" "expected: a core file" "seen:     see above"
fi

# ---- the Windows zip --------------------------------------------------------

# The notices as shipped: the repository's text with Windows line ends.
crlf_of() { sed 's/\r$//; s/$/\r/' "$1"; }
if [ ! -f "$ZIP" ]; then
    sys_fail "$ZIP is missing"
else
    zip_failed=${#SYS_FAILED[@]}
    listing=$(cmake -E tar tf "$ZIP" | sort | tr '\n' ' ')
    [ "$listing" = "LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt tavrek.exe " ] ||
        sys_fail "the zip holds: $listing (expected LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt tavrek.exe)"
    (cd "$SYS_ROOT" && cmake -E tar xf "$ZIP") || sys_fail "unzip"
    machine=$(x86_64-w64-mingw32-objdump -f "$SYS_ROOT/tavrek.exe" 2>/dev/null | sed -n 's/.*file format //p')
    [ "$machine" = pei-i386 ] || sys_fail "tavrek.exe in the zip is '$machine', expected pei-i386 (32-bit)"
    grep -q "version $version" "$SYS_ROOT/README.txt" || sys_fail "the zip's README does not name version $version"
    for f in README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt; do
        [ "$(grep -c $'\r$' "$SYS_ROOT/$f")" -eq "$(wc -l <"$SYS_ROOT/$f")" ] ||
            sys_fail "the zip's $f does not have Windows line ends"
    done
    cmp -s "$SYS_ROOT/LICENSE.txt" <(crlf_of LICENSE) || sys_fail "the zip's LICENSE.txt is not the repository's LICENSE"
    cmp -s "$SYS_ROOT/THIRD-PARTY-NOTICES.txt" <(crlf_of packaging/THIRD-PARTY-NOTICES.txt) ||
        sys_fail "the zip's THIRD-PARTY-NOTICES.txt is not packaging/THIRD-PARTY-NOTICES.txt"
    for f in LICENSE.txt THIRD-PARTY-NOTICES.txt; do
        grep -qF "$f" "$SYS_ROOT/README.txt" || sys_fail "the zip's README does not point to $f"
    done
    [ ${#SYS_FAILED[@]} -gt "$zip_failed" ] ||
        sys_pass "$(basename "$ZIP"): tavrek.exe ($machine), README.txt naming LICENSE.txt and" \
            "THIRD-PARTY-NOTICES.txt, the repository's LICENSE and packaging/THIRD-PARTY-NOTICES.txt"
    # Each entry's time is the commit's (a DOS time, read as UTC; its steps
    # are two seconds, so an odd second is rounded), with no extra field to
    # carry the builder's clock, owner or zone.
    commit_time=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
    zip_facts=$(python3 - "$ZIP" "$commit_time" <<'PY'
import calendar, sys, zipfile
want = int(sys.argv[2])
for info in zipfile.ZipFile(sys.argv[1]).infolist():
    if abs(calendar.timegm(info.date_time + (0, 0, 0)) - want) > 1 or info.extra:
        print("%s: time %s, %d bytes of extra fields; expected %d (UTC) and none"
              % (info.filename, info.date_time, len(info.extra), want))
PY
    )
    [ -z "$zip_facts" ] && sys_pass "zip entries: the commit's time $(date -u -d "@$commit_time" '+%F %T') UTC, no extra fields" ||
        sys_fail "zip entries" "$zip_facts"
fi

# ---- the signatures ---------------------------------------------------------
#
# package.sh had no certificate: build/package is unsigned, and its log says
# so in one line. The Windows half is then run once more, signing with a
# throw-away certificate, into a scratch folder: its exe (in the zip, and so
# in the installer) and its installer each verify with the test root
# trusted, and fail with only the stranger trusted and once one byte of the
# file is changed. The installer checks under wine install that signed
# package.

# A throw-away code-signing certificate: a root and a leaf it issued, made
# now, kept in the private root folder (outside the tree, removed at exit);
# and a stranger, another root of the same name.
SIGNING=$SYS_ROOT/signing
make_test_certificates() {
    mkdir -p "$SIGNING" && cd "$SIGNING" || return 1
    openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 2 \
        -subj "/CN=TAVREK test root" -addext basicConstraints=critical,CA:TRUE \
        -addext keyUsage=critical,keyCertSign,cRLSign &&
        openssl req -x509 -newkey rsa:2048 -nodes -keyout stranger.key -out stranger.pem -days 2 \
            -subj "/CN=TAVREK test root" -addext basicConstraints=critical,CA:TRUE &&
        openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=TAVREK test signer" &&
        printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature \
            extendedKeyUsage=codeSigning >signer.ext &&
        openssl x509 -req -in signer.csr -CA root.pem -CAkey root.key -CAcreateserial -days 2 \
            -extfile signer.ext -out signer.pem
}
(make_test_certificates) >"$SYS_ARTIFACTS/certificates.log" 2>&1 ||
    stop "making a test certificate with openssl" "$(cat "$SYS_ARTIFACTS/certificates.log")"
(make_test_certificates) >"$SYS_ARTIFACTS/certificates.log" 2>&1 ||
    sys_fail "making a test certificate with openssl" "$(cat "$SYS_ARTIFACTS/certificates.log")"
# verify NAME FILE ROOT: osslsigncode verify with ROOT the only trusted root;
# its output in the artefacts, its exit code returned.
verify() {
    osslsigncode verify -CAfile "$3" -in "$2" >"$SYS_ARTIFACTS/verify-$1.txt" 2>&1
}
MSI=$PKG/tavrek-${version}-win32.msi
SIGNED=$SYS_ROOT/signed
SIGNED_MSI=$SIGNED/tavrek-${version}-win32.msi
signing_lines=$(grep -v '^package: ' "$SYS_ARTIFACTS/package.log" | grep -i -e sign -e certificate)
if [ "$signing_lines" != "signing: unsigned (no TAVREK_SIGN_CERT given)" ]; then
    sys_fail "package.log without a certificate says: '$signing_lines'"
elif osslsigncode extract-signature -in "$SYS_ROOT/tavrek.exe" -out "$SYS_ROOT/exe.sig" >/dev/null 2>&1 ||
    osslsigncode extract-signature -in "$MSI" -out "$SYS_ROOT/msi.sig" >/dev/null 2>&1; then
    sys_fail "the unsigned build's tavrek.exe or .msi holds a signature"
else
    sys_pass "without a certificate: build/package's exe and .msi unsigned, one line: $signing_lines"
fi
TAVREK_SIGN_CERT=$SIGNING/signer.pem TAVREK_SIGN_KEY=$SIGNING/signer.key \
    bash tools/package-windows.sh "$SIGNED" >"$SYS_ARTIFACTS/package-signed.log" 2>&1 ||
    sys_fail "package-windows.sh with the test certificate" "$(tail -n 10 "$SYS_ARTIFACTS/package-signed.log")"
mkdir -p "$SIGNED/zip"
(cd "$SIGNED/zip" && cmake -E tar xf "../tavrek-$version-win32.zip") >/dev/null 2>&1
signing_lines=$(grep '^signing: ' "$SYS_ARTIFACTS/package-signed.log")
[ "$(grep -c . <<<"$signing_lines")" -eq 2 ] && grep -q 'tavrek.exe signed' <<<"$signing_lines" ||
    sys_fail "package-signed.log's signing lines: '$signing_lines', expected the exe and the .msi signed"
for f in "$SIGNED/zip/tavrek.exe" "$SIGNED_MSI"; do
    name=$(basename "$f")
    if ! verify "$name" "$f" "$SIGNING/root.pem"; then
        sys_fail "osslsigncode verify $name with the test root trusted" "$(tail -n 5 "$SYS_ARTIFACTS/verify-$name.txt")"
    elif ! grep -q 'Message digest algorithm *: SHA256' "$SYS_ARTIFACTS/verify-$name.txt" ||
        ! grep -q 'Subject: .*CN *= *TAVREK test signer' "$SYS_ARTIFACTS/verify-$name.txt"; then
        sys_fail "$name: not a SHA-256 signature by the test signer" "$(head -n 20 "$SYS_ARTIFACTS/verify-$name.txt")"
    else
        sys_pass "$name: Authenticode SHA-256 by CN=TAVREK test signer, verified with the test root trusted"
    fi
    if verify "$name-stranger" "$f" "$SIGNING/stranger.pem"; then
        sys_fail "$name verifies with only a stranger root trusted"
    else
        sys_pass "$name: verification fails with only another root (of the same name) trusted"
    fi
done
# One byte of the program's code changed, 4 KiB into the file (its first
# section), where the signature's digest covers it.
cp "$SIGNED/zip/tavrek.exe" "$SYS_ROOT/changed.exe"
byte=$(od -An -tu1 -j 4096 -N1 "$SYS_ROOT/changed.exe" | tr -d ' ')
printf "\\$(printf '%03o' $(((byte + 1) % 256)))" | dd of="$SYS_ROOT/changed.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
if cmp -s "$SIGNED/zip/tavrek.exe" "$SYS_ROOT/changed.exe" || verify changed.exe "$SYS_ROOT/changed.exe" "$SIGNING/root.pem"; then
    sys_fail "tavrek.exe with byte 4096 changed still verifies (or was not changed)"
elif grep -q 'MISMATCH' "$SYS_ARTIFACTS/verify-changed.exe.txt"; then
    sys_pass "tavrek.exe with byte 4096 changed: verification fails, the digest a mismatch"
else
    sys_fail "tavrek.exe with byte 4096 changed fails, but not on its digest" "$(tail -n 5 "$SYS_ARTIFACTS/verify-changed.exe.txt")"
fi

# ---- the Windows programs by Microsoft's rules ------------------------------

# The shipped tavrek.exe and its x86_64 twin (stripped here as the package
# strips it): BinSkim's binary rules that apply to a mingw-w64 build, with the
# symbols of the file as linked for the stack protector and the stdcall
# callbacks (tests/package/pe_rules.py); the manifest by the schema's rules
# (manifest_check.py); and the link map against THIRD-PARTY-NOTICES.txt
# (notices_check.py). Each table goes to the log and the artefacts.
win_rules() {
    local name=$1 out=$SYS_ARTIFACTS/windows-rules-$1.txt
    shift
    if /usr/bin/python3 "$@" >"$out" 2>&1; then
        sys_pass "$name"
    else
        sys_fail "$name" "$(grep -v '^PASS' "$out")"
    fi
    sed 's/^/    /' "$out" >&2
}
if [ ! -f build/win64/ui/tavrek.exe ]; then
    { cmake --preset win64 && cmake --build --preset win64 --target tavrek; } \
        >"$SYS_ARTIFACTS/build-win64.log" 2>&1 || sys_fail "win64 build" "see $SYS_ARTIFACTS/build-win64.log"
fi
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct) x86_64-w64-mingw32-strip -o "$SYS_ROOT/tavrek64.exe" \
    build/win64/ui/tavrek.exe || sys_fail "strip the x86_64 twin"
for shipped in "win32 $SYS_ROOT/tavrek.exe" "win64 $SYS_ROOT/tavrek64.exe"; do
    read -r p exe <<<"$shipped"
    win_rules "$p tavrek.exe: Microsoft's binary rules" tests/package/pe_rules.py \
        --symbols "build/$p/ui/tavrek.exe" "$exe"
    win_rules "$p tavrek.exe: the manifest by the schema's rules" tests/package/manifest_check.py \
        "$version" "$exe"
    win_rules "$p tavrek.exe: every linked library's notice in THIRD-PARTY-NOTICES.txt" \
        tests/package/notices_check.py "build/$p/ui/tavrek.map" packaging/THIRD-PARTY-NOTICES.txt
done

# The exe that the signed run put into its zip: BA2022 passes with its
# signature, as every other rule does.
win_rules "win32 signed tavrek.exe: Microsoft's binary rules, its signature included" \
    tests/package/pe_rules.py --signed --symbols build/win32/ui/tavrek.exe "$SIGNED/zip/tavrek.exe"

# ---- the Windows installer --------------------------------------------------

# The product line's UpgradeCode, shared by every version of the package:
# a newer package finds an older one installed by it. A new code would
# install beside the old versions instead of replacing them, so it must
# never change.
UPGRADE_CODE="{DC7E2115-78FA-4F44-8F4F-ACBEAAA59F22}"
MSI_SETTINGS=$REPO/build/win32/packaging/msi-settings.cmake
setting() { sed -n "s/^set($1 \"\\(.*\\)\")\$/\\1/p" "$MSI_SETTINGS"; }
vendor=$(setting MSI_MANUFACTURER)
homepage=$(setting MSI_HOMEPAGE)
summary=$(setting MSI_SUMMARY)
ICON=$REPO/resources/tavrek.ico

# pe_facts FILE [ICO]: what a file is, as Windows reads it, in key=value
# lines: pe=1 for a PE file (else pe=0 and nothing more), version= the file
# version of its VS_VERSIONINFO (a.b.c.d, empty without one), language= the
# first language of its VarFileInfo Translation (decimal), and with ICO
# icon_group=same when its first icon group holds ICO's images with ICO's
# directory entries. The resource directory is walked from the PE headers,
# not searched for, so this reads the file independently of cmake/msi.cmake's
# scan for the version block.
pe_facts() {
    python3 - "$@" <<'PY'
import struct, sys

def facts(path, ico=None):
    data = open(path, "rb").read()
    u16 = lambda o: struct.unpack_from("<H", data, o)[0]
    u32 = lambda o: struct.unpack_from("<I", data, o)[0]
    if len(data) < 64 or data[:2] != b"MZ" or data[u32(0x3C):u32(0x3C) + 4] != b"PE\0\0":
        print("pe=0")
        return
    print("pe=1")
    coff = u32(0x3C) + 4
    sections, opt_size = u16(coff + 2), u16(coff + 16)
    opt = coff + 20
    dirs = opt + {0x10B: 96, 0x20B: 112}[u16(opt)]
    res_rva = u32(dirs + 2 * 8)  # data directory 2: the resources

    def offset(rva):
        for s in range(sections):
            sh = opt + opt_size + 40 * s
            va, raw_size, raw = u32(sh + 12), u32(sh + 16), u32(sh + 20)
            if va <= rva < va + max(raw_size, u32(sh + 8)):
                return raw + rva - va
        raise ValueError("RVA %#x in no section" % rva)

    # Resources by type: [(name, language, bytes)] in directory order.
    resources = {}
    if res_rva:
        base = offset(res_rva)

        def entries(d):
            n = u16(base + d + 12) + u16(base + d + 14)
            return [(u32(base + d + 16 + 8 * i), u32(base + d + 20 + 8 * i)) for i in range(n)]

        for rtype, to_names in entries(0):
            for name, to_langs in entries(to_names & 0x7FFFFFFF):
                for lang, to_leaf in entries(to_langs & 0x7FFFFFFF):
                    rva, size = u32(base + to_leaf), u32(base + to_leaf + 4)
                    blob = data[offset(rva):offset(rva) + size]
                    resources.setdefault(rtype, []).append((name, lang, blob))
    version, language = "", ""
    for _, _, block in resources.get(16, [])[:1]:  # RT_VERSION
        # Each node: wLength, wValueLength, wType, a UTF-16 key with its
        # zero, padding to 4 bytes, the value, padding, the children.
        def node(at):
            length, value_length = struct.unpack_from("<HH", block, at)
            key_end = at + 6
            while block[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = block[at + 6:key_end].decode("utf-16-le")
            return length, key, (key_end + 2 + 3) & ~3, value_length

        length, key, value, value_length = node(0)
        if (key == "VS_VERSION_INFO" and value_length == 52
                and struct.unpack_from("<I", block, value)[0] == 0xFEEF04BD):
            ms, ls = struct.unpack_from("<II", block, value + 8)
            version = "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        child = (value + value_length + 3) & ~3
        while child < length:
            clen, ckey, cvalue, _ = node(child)
            var = cvalue
            while ckey == "VarFileInfo" and var < child + clen:
                vlen, vkey, vvalue, vvlen = node(var)
                if vkey == "Translation" and vvlen >= 4 and not language:
                    language = str(struct.unpack_from("<H", block, vvalue)[0])
                var = (var + vlen + 3) & ~3
            child = (child + max(clen, 1) + 3) & ~3
    print("version=" + version)
    print("language=" + language)
    if ico:
        # An .ico entry ends in the image's file offset, a group's in the
        # RT_ICON id; the first 12 bytes are the same.
        icons = {name: blob for name, _, blob in resources.get(3, [])}
        groups = resources.get(14, [])  # RT_GROUP_ICON
        want = open(ico, "rb").read()
        want_count = struct.unpack_from("<H", want, 4)[0]
        verdict = "no icon group"
        if groups:
            group = groups[0][2]
            count = struct.unpack_from("<H", group, 4)[0]
            verdict = "same" if count == want_count else "%d images, not %d" % (count, want_count)
            for i in range(min(count, want_count)):
                entry = group[6 + 14 * i:6 + 14 * i + 14]
                ico_entry = want[6 + 16 * i:6 + 16 * i + 16]
                size, at = struct.unpack_from("<II", ico_entry, 8)
                image = icons.get(struct.unpack_from("<H", entry, 12)[0])
                if entry[:12] != ico_entry[:12] or image != want[at:at + size]:
                    verdict = "image %d differs" % (i + 1)
        print("icon_group=" + verdict)

try:
    facts(*sys.argv[1:])
except Exception as e:  # a file cut short, a resource out of place
    print("error=%s: %s" % (type(e).__name__, e))
PY
}

# A table of the package as tab-separated rows (msiinfo export without its
# three header lines), and one value of its Property table. The export of a
# table with binary data writes that data into TABLE/ of the working folder:
# a scratch folder here.
MSI_EXPORT=$SYS_ROOT/msi-export
mkdir -p "$MSI_EXPORT"
msi_rows() { (cd "$MSI_EXPORT" && msiinfo export "$1" "$2") | tail -n +4 | tr -d '\r'; }
msi_property() { msi_rows "$1" Property | awk -F'\t' -v n="$2" '$1 == n { print $2 }'; }

# Windows Installer's own rules for what this package holds, which wine does
# not enforce (Windows' validation reports them as ICE50, the unversioned
# file and the key path errors), read back from the tables and the files.
# Prints one line per fault.
#  - An advertised shortcut (its Target is a feature) shows an icon from the
#    Icon table, which must carry the extension of the file the shortcut
#    starts (the key path of the shortcut's component); otherwise the shell
#    gives it the wrong context menu.
#  - Every Icon row is in EXE form (a PE file, "MZ" first), which is what
#    the shell reads an icon named .exe as.
#  - Every file that is a PE with a version resource has that version in
#    the File table, and its language; with the Version column empty
#    Windows Installer treats it as unversioned (a repair leaves a modified
#    program in place). A versioned file has no MsiFileHash row, which is
#    for unversioned files only.
#  - Every component has a key path, the File row (or with attribute 4 the
#    Registry row) of one of its own.
#  - Every file name is a short (8.3) name, or SHORT|LONG with the short
#    one first (ICE03).
msi_rule_faults() {
    local msi=$1 extract=$2 files components features
    # Rows with their fields parted by \037 for read: with a tab in IFS,
    # read would take an empty column and the next for one separator.
    fields() { tr '\t' '\037' <<<"$1"; }
    files=$(msi_rows "$msi" File)
    components=$(msi_rows "$msi" Component)
    features=$(msi_rows "$msi" Feature | cut -f1)
    # long_name FILE_ID: a File row's long file name (FileName is SHORT|LONG or one name).
    long_name() { awk -F'\t' -v f="$1" '$1 == f { n = split($3, p, "|"); print p[n] }' <<<"$files"; }
    # extension NAME: from the last dot on, lower case; empty without a dot.
    extension() { [[ $1 == *.* ]] && tr '[:upper:]' '[:lower:]' <<<".${1##*.}"; }
    local shortcut component target icon key started
    while IFS=$'\037' read -r shortcut _ _ component target _ _ _ icon _; do
        [ -n "$shortcut" ] || continue
        grep -Fqx -- "$target" <<<"$features" || continue  # not advertised
        key=$(awk -F'\t' -v c="$component" '$1 == c { print $6 }' <<<"$components")
        started=$(long_name "$key")
        if [ -z "$started" ]; then
            echo "shortcut $shortcut: its component $component has no file as key path to start"
        elif [ -z "$icon" ] || [ "$(extension "$icon")" != "$(extension "$started")" ]; then
            echo "shortcut $shortcut: icon '$icon' is not named with the extension" \
                "'$(extension "$started")' of its target $started"
        fi
    done < <(fields "$(msi_rows "$msi" Shortcut)")
    local name data first
    rm -rf "$MSI_EXPORT/Icon"
    while IFS=$'\037' read -r name data; do
        [ -n "$name" ] || continue
        first=$(head -c 2 "$MSI_EXPORT/Icon/$data" 2>/dev/null | od -An -tx1 | tr -d ' ')
        [ "$first" = 4d5a ] ||
            echo "icon $name is not in EXE form: its data starts with bytes '$first', not MZ (4d5a)"
    done < <(fields "$(msi_rows "$msi" Icon)")
    local file version language path found facts pe_version pe_language hashed
    hashed=$(msi_rows "$msi" MsiFileHash | cut -f1)
    rm -rf "$extract"
    mkdir -p "$extract"
    msiextract -C "$extract" "$msi" >/dev/null 2>&1 || echo "msiextract $(basename "$msi") failed"
    local short83='^[A-Za-z0-9_~!#$%&()@^{}-]{1,8}([.][A-Za-z0-9_~!#$%&()@^{}-]{1,3})?$' filename
    while IFS=$'\037' read -r file component filename _ version language _; do
        [ -n "$file" ] || continue
        [[ ${filename%%|*} =~ $short83 ]] || echo "file $file: '$filename' does not start with a short (8.3) name"
        name=$(long_name "$file")
        found=$(find "$extract" -type f -name "$name")
        if [ "$(grep -c . <<<"$found")" -ne 1 ]; then
            echo "file $file: $(grep -c . <<<"$found") files named $name in the package"
            continue
        fi
        facts=$(pe_facts "$found")
        pe_version=$(sed -n 's/^version=//p' <<<"$facts")
        pe_language=$(sed -n 's/^language=//p' <<<"$facts")
        if ! grep -qx 'pe=[01]' <<<"$facts"; then
            echo "file $file: cannot read it: $facts"
        elif [ -n "$pe_version" ]; then
            [ "$version" = "$pe_version" ] ||
                echo "file $file: a PE with version $pe_version, but the File table's Version is '$version'"
            [ "$language" = "$pe_language" ] ||
                echo "file $file: a PE of language $pe_language, but the File table's Language is '$language'"
            ! grep -Fqx -- "$file" <<<"$hashed" || echo "file $file: versioned, yet it has a MsiFileHash row"
        fi
    done < <(fields "$files")
    local attributes registry
    registry=$(msi_rows "$msi" Registry)
    while IFS=$'\037' read -r component _ _ attributes _ key; do
        [ -n "$component" ] || continue
        if [ -z "$key" ]; then
            echo "component $component has no key path"
        elif [ $((attributes & 4)) -ne 0 ]; then
            awk -F'\t' -v k="$key" -v c="$component" '$1 == k && $6 == c { f = 1 } END { exit !f }' <<<"$registry" ||
                echo "component $component: key path $key is not a Registry row of $component"
        else
            awk -F'\t' -v k="$key" -v c="$component" '$1 == k && $2 == c { f = 1 } END { exit !f }' <<<"$files" ||
                echo "component $component: key path $key is not a File row of $component"
        fi
    done < <(fields "$components")
}

# What the package says about itself, table by table, against what it must
# hold. wixl ignores some attributes without a word (UpgradeVersion's
# IncludeMaximum), so the tables are read back rather than trusted.
# Prints one line per fault.
msi_faults() {
    local msi=$1 v=$2 suminfo want got
    suminfo=$(msiinfo suminfo "$msi")
    # Intel: a 32-bit package. Word count 2: compressed, installed with
    # elevated rights (8 would be a per-user package without them).
    grep -qx 'Template: Intel;1033' <<<"$suminfo" || echo "summary: $(grep '^Template' <<<"$suminfo"), expected Intel;1033"
    grep -qx 'Source: 2 (2)' <<<"$suminfo" || echo "summary: $(grep '^Source' <<<"$suminfo"), expected 2 (compressed, elevated)"
    local name value
    while IFS='=' read -r name value; do
        got=$(msi_property "$msi" "$name")
        [ "$got" = "$value" ] || echo "property $name '$got', expected '$value'"
    done <<EOT
ProductName=TAVREK
ProductVersion=$v
Manufacturer=$vendor
UpgradeCode=$UPGRADE_CODE
ALLUSERS=1
ARPPRODUCTICON=tavrek.exe
ARPURLINFOABOUT=$homepage
ARPCOMMENTS=$summary
ARPNOMODIFY=1
REBOOT=ReallySuppress
EOT
    # Older versions are removed (1), newer ones detected (2) and, with the
    # same version, refused by the launch conditions (2 + 256: minimum
    # included).
    want=$(printf '%s\t%s\t%s\t\t%s\t\t%s\n' \
        "$UPGRADE_CODE" "" "$v" 1 WIX_UPGRADE_DETECTED \
        "$UPGRADE_CODE" "$v" "" 2 WIX_DOWNGRADE_DETECTED \
        "$UPGRADE_CODE" "$v" "" 258 TAVREK_SAME_OR_NEWER | sort)
    got=$(msi_rows "$msi" Upgrade | sort)
    [ "$got" = "$want" ] || echo "Upgrade table:"$'\n'"$got"$'\n'"expected:"$'\n'"$want"
    got=$(msi_rows "$msi" LaunchCondition | cut -f1 | sort | paste -sd '|')
    [ "$got" = "Installed OR NOT TAVREK_SAME_OR_NEWER|NOT WIX_DOWNGRADE_DETECTED" ] ||
        echo "launch conditions: $got"
    # The old version goes before anything is installed.
    local seq
    seq=$(msi_rows "$msi" InstallExecuteSequence | awk -F'\t' '{ s[$1] = $3 }
        END { print (s["InstallValidate"] < s["RemoveExistingProducts"] &&
                     s["RemoveExistingProducts"] < s["InstallInitialize"]) ? "ok" : "wrong" }')
    [ "$seq" = ok ] || echo "RemoveExistingProducts is not between InstallValidate and InstallInitialize"
    [ -z "$(msi_rows "$msi" CustomAction)" ] || echo "custom actions: $(msi_rows "$msi" CustomAction | cut -f1 | paste -sd ' ')"
    local table
    for table in InstallExecuteSequence InstallUISequence AdminExecuteSequence AdvtExecuteSequence; do
        got=$(msi_rows "$msi" $table | cut -f1 | grep -E '^(ScheduleReboot|ForceReboot)$')
        [ -z "$got" ] || echo "$table restarts Windows: $got"
    done
    # Where the files go: INSTALLDIR is TAVREK in the 32-bit Program Files,
    # every component a 32-bit one (attribute 256 marks a 64-bit component).
    got=$(msi_rows "$msi" Directory | awk -F'\t' '$1 == "INSTALLDIR" { print $2 "/" $3 }')
    [ "$got" = ProgramFilesFolder/TAVREK ] || echo "INSTALLDIR is $got, expected ProgramFilesFolder/TAVREK"
    got=$(msi_rows "$msi" Component | awk -F'\t' 'int($4 / 256) % 2 == 1 || $3 != "INSTALLDIR" { print $1 }')
    [ -z "$got" ] || echo "components outside INSTALLDIR or 64-bit: $got"
    got=$(msi_rows "$msi" File | cut -f3 | sed 's/.*|//' | sort | paste -sd ' ')
    [ "$got" = "LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt tavrek.exe" ] ||
        echo "files: $got, expected LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt tavrek.exe"
    # The build's time, not the builder's clock: the summary's dates are the
    # commit's (msiinfo prints them as ctime does, in local time).
    local when
    when=$(LC_ALL=C date -d "@${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}" '+%a %b %e %H:%M:%S %Y')
    for got in Created 'Last saved'; do
        grep -qx "$got: $when" <<<"$suminfo" || echo "summary: $(grep "^$got:" <<<"$suminfo"), expected $when"
    done
    got=$(msi_rows "$msi" Shortcut | awk -F'\t' '{ print $2 "/" $3 " icon " $9 }')
    [ "$got" = "ProgramMenuFolder/TAVREK icon tavrek.exe" ] || echo "shortcuts: $got"
    # The icon is the program itself, whose first icon group is the
    # program's icon; Windows shows that group.
    got=$(msi_rows "$msi" Icon | cut -f1)
    [ "$got" = tavrek.exe ] || echo "icons: $got"
    cmp -s "$MSI_EXPORT/Icon/Icon.tavrek.exe" "$SYS_ROOT/tavrek.exe" || echo "the icon tavrek.exe is not the zip's tavrek.exe"
    got=$(pe_facts "$MSI_EXPORT/Icon/Icon.tavrek.exe" "$ICON" | sed -n 's/^\(icon_group\|error\)=//p')
    [ "$got" = same ] || echo "the icon tavrek.exe's first icon group is not resources/tavrek.ico: ${got:-not read}"
    # tavrek.exe's version resource is the project's version.
    got=$(msi_rows "$msi" File | awk -F'\t' '$1 == "tavrek.exe" { print $5 " " $6 }')
    [ "$got" = "$v.0 1033" ] || echo "tavrek.exe: Version and Language '$got', expected '$v.0 1033'"
    msi_rule_faults "$msi" "$SYS_ROOT/msi-rules"
}

# The package's contents are the zip's, byte for byte.
MSI_EXTRACT=$SYS_ROOT/msi-extract
if [ ! -f "$MSI" ]; then
    sys_fail "$MSI is missing"
else
    faults=$(msi_faults "$MSI" "$version")
    if [ -z "$faults" ]; then
        sys_pass "$(basename "$MSI"): 32-bit (Intel;1033), per machine, UpgradeCode $UPGRADE_CODE," \
            "major upgrade and same-version refusal in the Upgrade table, no custom action," \
            "no restart (REBOOT=ReallySuppress), shortcut and Apps & features icon tavrek.exe" \
            "(EXE form, the program's icon group), tavrek.exe's version $version.0 and language" \
            "1033 in the File table, every component's key path its own"
    else
        while read -r line; do sys_fail "$(basename "$MSI"): $line"; done <<<"$faults"
    fi
    echo "  msiinfo tables: $(msiinfo tables "$MSI" | sort | paste -sd ' ')"
    echo "  msiinfo suminfo: $(msiinfo suminfo "$MSI" | grep -E '^(Subject|Author|Template|Source|Version|Application):' | paste -sd '|' | sed 's/|/; /g')"
    msi_rows "$MSI" Property | sed 's/^/  property /'
    mkdir -p "$MSI_EXTRACT"
    if msiextract -C "$MSI_EXTRACT" "$MSI" >"$SYS_ROOT/msiextract.txt" 2>&1; then
        listing=$(cd "$MSI_EXTRACT" && find . -type f | sort | paste -sd ' ')
        same=yes
        for f in LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt tavrek.exe; do
            cmp -s "$MSI_EXTRACT/Program Files/TAVREK/$f" "$SYS_ROOT/$f" || same=no
        done
        want=$(printf './Program Files/TAVREK/%s\n' LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt tavrek.exe | paste -sd ' ')
        if [ "$listing" = "$want" ] && [ "$same" = yes ]; then
            sys_pass "msiextract: tavrek.exe, README.txt, LICENSE.txt and THIRD-PARTY-NOTICES.txt, the same bytes as the zip's"
        else
            sys_fail "msiextract: '$listing', or the files differ from the zip's"
        fi
    else
        sys_fail "msiextract: $(cat "$SYS_ROOT/msiextract.txt")"
    fi
fi

# ---- the installer under wine64 ---------------------------------------------
#
# A fresh prefix; each msiexec runs silently (/qn) with a verbose log in the
# artefacts. The exit code comes from cmd (the shell gets only its low byte:
# 1603 arrives as 67). What is installed is read from the prefix: files,
# the shortcut (lnkinfo), the registry (wine's reg). The steps:
#   install; the same .msi again (maintenance: nothing changes); another
#   build of the same version (refused); an older version (refused);
#   remove by the .msi; install an older version, then upgrade to this one;
#   remove by the product code, as Apps & features does.
# After each removal nothing of the program may be left: no file beside
# those of the fresh prefix, no registry line naming it or its codes.

# win_path FILE: the path wine's Z: drive gives a Unix path.
win_path() { echo "Z:$(readlink -f "$1" | tr / '\\')"; }
# unix_path WINPATH: the Unix path of a C:\ path in the prefix.
unix_path() {
    local p=${1#[Cc]:\\}
    p=${p%\\}
    echo "$WINEPREFIX/drive_c/${p//\\//}"
}
# packed GUID: the form Windows Installer keys its registration by (each
# part reversed, the last eight bytes nibble by nibble).
packed() {
    local g=${1//[\{\}-]/}
    echo "$(rev <<<"${g:0:8}")$(rev <<<"${g:8:4}")$(rev <<<"${g:12:4}")$(sed 's/\(.\)\(.\)/\2\1/g' <<<"${g:16}")"
}

# msi_exec NAME ACTION PACKAGE: msiexec ACTION PACKAGE /qn (PACKAGE: a file
# or a product code) with its log in $SYS_ARTIFACTS/NAME.log; sets MSI_EXIT
# and MSI_LOG.
msi_exec() {
    local name=$1 action=$2 package=$3
    [ -f "$package" ] && package=$(win_path "$package")
    MSI_LOG=$SYS_ARTIFACTS/msiexec-$name.log
    rm -f "$MSI_LOG"
    # One argument each: wine quotes those with spaces for the Windows
    # command line, where quotes inside one argument would arrive escaped.
    sys_wine cmd /v:on /c msiexec "$action" "$package" /qn /l*v "$(win_path "$MSI_LOG")" \
        '&' echo 'msiexec_exit=!errorlevel!' >"$SYS_ARTIFACTS/msiexec-$name.out" 2>&1
    MSI_EXIT=$(tr -d '\r' <"$SYS_ARTIFACTS/msiexec-$name.out" | sed -n 's/^msiexec_exit=//p')
}
# log_property NAME: a property's value at the end of the last msiexec
# ("Property(S): NAME = VALUE" lines).
log_property() { tr -d '\r' <"$MSI_LOG" | sed -n "s/^Property(S): $1 = //p" | tail -n1; }

# reg_values KEY VIEW: a key's values as NAME=VALUE lines.
reg_values() {
    sys_wine reg query "$1" /reg:"$2" 2>/dev/null | tr -d '\r' |
        awk '{ n = split($0, f, "    ") } n >= 4 && f[1] == "" {
            v = f[4]; for (i = 5; i <= n; i++) v = v "    " f[i]; print f[2] "=" v }'
}
reg_value() { reg_values "$1" "$2" | sed -n "s/^$3=//p"; }
# Entries in Apps & features named TAVREK, in either registry view: one line
# VIEW PRODUCTCODE each.
UNINSTALL='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# Each query, its exit code and the size of its answer go to reg-query.log
# (wine's own messages to reg-query.err), so that an answer without the entry
# can be told from a query that failed.
arp_entries() {
    local view raw rc
    for view in 32 64; do
        rc=0
        raw=$(sys_wine reg query "$UNINSTALL" /s /reg:$view 2>>"$SYS_ARTIFACTS/reg-query.err") || rc=$?
        echo "[$(date +%T.%N)] reg query /s /reg:$view: exit code $rc, $(wc -c <<<"$raw") bytes" \
            >>"$SYS_ARTIFACTS/reg-query.log"
        tr -d '\r' <<<"$raw" |
            awk -v view=$view '/^HKEY_/ { key = $0; sub(/.*\\/, "", key); next }
                { split($0, f, "    ") } f[2] == "DisplayName" && f[4] == "TAVREK" { print view, key }'
    done
}
# Everything of the prefix a removal must leave as the fresh prefix had it:
# its files and folders, and the registry lines that name the program or
# its codes (any of the given GUIDs, plain or packed).
prefix_files() { (cd "$WINEPREFIX/drive_c" && find . | sort); }
registry_traces() {
    local patterns=(-e tavrek) g
    for g in "$@"; do patterns+=(-e "${g//[\{\}]/}" -e "$(packed "$g")"); done
    { sys_wine reg query HKLM /s; sys_wine reg query HKCU /s; } 2>/dev/null | tr -d '\r' |
        grep -i -F "${patterns[@]}" | sort
}

# installed_faults VERSION PRODUCTCODE: what an installed package must have
# left; prints one line per fault, and the facts in key=value lines.
installed_faults() {
    local v=$1 code=$2 entries dir files lnk menu
    entries=$(arp_entries)
    if [ "$(wc -l <<<"$entries")" -ne 1 ] || [ "${entries#* }" != "$code" ]; then
        echo "Apps & features entries: '${entries//$'\n'/, }', expected one, $code" \
            "(wine's reg query: $(tail -n 2 "$SYS_ARTIFACTS/reg-query.log" | sed 's/^\[[^]]*\] //' | paste -sd ';'))"
        return
    fi
    local view=${entries%% *} key
    key="$UNINSTALL\\$code"
    local name value
    while IFS='=' read -r name value; do
        [ "$(reg_value "$key" "$view" "$name")" = "$value" ] ||
            echo "$key /reg:$view: $name '$(reg_value "$key" "$view" "$name")', expected '$value'"
    done <<EOT
DisplayName=TAVREK
DisplayVersion=$v
Publisher=$vendor
URLInfoAbout=$homepage
Comments=$summary
NoModify=0x1
WindowsInstaller=0x1
UninstallString=MsiExec.exe /X$code
EOT
    echo "uninstall_key=$key (/reg:$view)"
    echo "uninstall_values=$(reg_values "$key" "$view" |
        grep -E '^(DisplayName|DisplayVersion|Publisher|URLInfoAbout|UninstallString)=' | paste -sd '|' | sed 's/|/; /g')"
    # Registered for the machine, not for the user, with the icon.
    local products icon
    products='Software\Classes\Installer\Products\'$(packed "$code")
    icon=$(reg_value "HKLM\\$products" 64 ProductIcon)
    [ "$(reg_value "HKLM\\$products" 64 ProductName)" = TAVREK ] || echo "no machine registration HKLM\\$products"
    [ -z "$(reg_values 'HKCU\Software\Microsoft\Installer\Products\'"$(packed "$code")" 64)" ] ||
        echo "registered for the user too"
    # The Icon row tavrek.exe: the program, with resources/tavrek.ico first.
    if [ -z "$icon" ] || ! cmp -s "$(unix_path "$icon")" "$SYS_ROOT/tavrek.exe"; then
        echo "product icon '$icon' is not the zip's tavrek.exe"
    fi
    echo "product_icon=$icon"
    # The files, in the 32-bit Program Files.
    [ "$(log_property ALLUSERS)" = 1 ] || echo "ALLUSERS is '$(log_property ALLUSERS)'"
    dir="$(log_property ProgramFilesFolder)TAVREK"
    [ "$dir" = 'C:\Program Files (x86)\TAVREK' ] || echo "installed into $dir"
    files=$(cd "$(unix_path "$dir")" 2>/dev/null && find . -mindepth 1 | sort | paste -sd ' ')
    [ "$files" = "./LICENSE.txt ./README.txt ./THIRD-PARTY-NOTICES.txt ./tavrek.exe" ] || echo "$dir holds '$files'"
    for f in tavrek.exe LICENSE.txt THIRD-PARTY-NOTICES.txt; do
        cmp -s "$(unix_path "$dir")/$f" "$SYS_ROOT/$f" || echo "$dir\\$f is not the zip's"
    done
    grep -q "version $v" "$(unix_path "$dir")/README.txt" 2>/dev/null || echo "$dir\\README.txt does not name version $v"
    echo "install_dir=$dir"
    # The Start-menu shortcut: the installed program with its icon.
    menu=$(log_property ProgramMenuFolder)
    lnk=$(unix_path "$menu")/TAVREK.lnk
    if [ ! -f "$lnk" ]; then
        echo "no shortcut ${menu}TAVREK.lnk"
    else
        local info target lnk_icon
        info=$(lnkinfo "$lnk" 2>&1)
        target=$(lnk_path "$(sed -n 's/^\tLocal path\t*: //p' <<<"$info")")
        lnk_icon=$(lnk_path "$(sed -n 's/^\tIcon location\t*: //p' <<<"$info")")
        [ "$target" = "$dir\\tavrek.exe" ] || echo "the shortcut starts '$target'"
        [ -n "$lnk_icon" ] && cmp -s "$(unix_path "$lnk_icon")" "$SYS_ROOT/tavrek.exe" ||
            echo "the shortcut's icon '$lnk_icon' is not the zip's tavrek.exe"
        echo "shortcut=${menu}TAVREK.lnk"
        echo "shortcut_target=$target"
    fi
}

# lnk_path PATH: a path as lnkinfo prints it, as Windows has it. lnkinfo
# 20240423 (Debian 13) escapes the backslashes it prints, so every separator
# arrives doubled ("C:\\Program Files..."); 20181227 (Debian 12) prints
# them as they are. A local path never holds two separators in a row, so a
# path whose backslashes all come in pairs is the escaped form and each pair
# stands for one; anything else (a single backslash beside a pair, three in
# a row) is left as printed and fails the exact comparison that follows.
lnk_path() {
    local p=$1
    [[ ${p//\\\\/} == *\\* ]] || p=${p//\\\\/\\}
    printf '%s\n' "$p"
}

# removed_faults CODES...: nothing of the program left after a removal.
removed_faults() {
    local entries new traces
    entries=$(arp_entries)
    [ -z "$entries" ] || echo "Apps & features still lists: ${entries//$'\n'/, }"
    # Windows Installer's own cache folder, which every Windows has, stays
    # (empty) once wine has made it.
    new=$(comm -13 "$SYS_ROOT/prefix-files.txt" <(prefix_files) | grep -vx './windows/Installer')
    [ -z "$new" ] || echo "files left: ${new//$'\n'/, }"
    traces=$(comm -13 "$SYS_ROOT/prefix-registry.txt" <(registry_traces "$UPGRADE_CODE" "$@"))
    [ -z "$traces" ] || echo "registry lines left: ${traces//$'\n'/ | }"
}

# report STEP OUT: the step passed, with the facts (OUT's key=value lines)
# under it, or failed, with every other line of OUT (its faults) under it.
report() {
    local step=$1 out=$2 faults line
    faults=$(grep -v '^[a-z_]*=' <<<"$out" | grep .)
    if [ -n "$faults" ]; then
        mapfile -t faults <<<"$faults"
        sys_fail "$step" "${faults[@]}"
        return 1
    fi
    sys_pass "$step"
    grep '^[a-z_]*=' <<<"$out" | while read -r line; do sys_log "     $line"; done
    return 0
}

# package_code MSI: the summary's revision number.
package_code() { msiinfo suminfo "$1" | sed -n 's/^Revision number (UUID): //p'; }
# msi_codes_checks REBUILT OLD: the codes follow the commit and the bytes.
# The unsigned package of this commit (build/package's) built again from the
# zip's files is the same file; it has the signed package's ProductCode
# (same version, same commit) and another package code (other bytes
# inside); the build of another commit and the older version have codes of
# their own.
msi_codes_checks() {
    local unsigned=$PKG/tavrek-$version-win32.msi again=$SYS_ROOT/again/tavrek-$version-win32.msi
    mkdir -p "$SYS_ROOT/again/stage"
    (cd "$SYS_ROOT/again/stage" && cmake -E tar xf "$ZIP") >/dev/null 2>&1
    cmake -DSETTINGS="$MSI_SETTINGS" -DSTAGE="$SYS_ROOT/again/stage" -DOUTPUT="$again" \
        -P "$REPO/cmake/msi.cmake" >"$SYS_ROOT/msi-again.log" 2>&1
    local codes=() f faults=()
    for f in "$SIGNED_MSI" "$unsigned" "$1" "$2"; do
        codes+=("$(msi_property "$f" ProductCode)/$(package_code "$f")")
    done
    cmp -s "$unsigned" "$again" || faults+=("the unsigned package built again from the zip's files differs from the first build")
    [ "${codes[0]%/*}" = "${codes[1]%/*}" ] || faults+=("signed and unsigned build of this commit: product codes ${codes[0]%/*}, ${codes[1]%/*}")
    local i j
    for i in 0 1 2 3; do
        [[ ${codes[i]} =~ ^\{[0-9A-F-]{36}\}/\{[0-9A-F-]{36}\}$ ]] || faults+=("codes '${codes[i]}' are not two GUIDs")
        for j in 0 1 2 3; do
            [ "$i" -lt "$j" ] || continue
            [ "${codes[i]#*/}" != "${codes[j]#*/}" ] || faults+=("packages $i and $j share the package code ${codes[i]#*/}")
            [ "$i" -eq 0 ] && [ "$j" -eq 1 ] && continue
            [ "${codes[i]%/*}" != "${codes[j]%/*}" ] || faults+=("packages $i and $j share the product code ${codes[i]%/*}")
        done
    done
    if [ ${#faults[@]} -eq 0 ]; then
        sys_pass "codes: the unsigned package of this commit built again the same bytes; product code ${codes[0]%/*}" \
            "for this commit signed and unsigned, package codes ${codes[0]#*/} (signed), ${codes[1]#*/} (unsigned);" \
            "another commit ${codes[2]%/*}, $old_version ${codes[3]%/*}, each with its own package code"
    else
        sys_fail "product and package codes (0 signed, 1 unsigned, 2 another commit, 3 $old_version)" "${faults[@]}"
    fi
}

wine_msi_checks() {
    sys_start_wine || return 1
    # No menu entries on the host's desktop for the prefix's shortcuts.
    export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
    prefix_files >"$SYS_ROOT/prefix-files.txt"
    local msi_code old_code rebuilt_code old_version
    msi_code=$(msi_property "$MSI" ProductCode)

    # A build of this version from another commit (its codes come from the
    # version and the commit id, given here as BUILD_ID), and an older
    # version whose files differ from this one's (a README naming the old
    # version, a byte more in tavrek.exe), built with the same script and
    # settings.
    old_version=$(awk -F. '{ if ($3 > 0) print $1 "." $2 "." $3 - 1;
        else if ($2 > 0) print $1 "." $2 - 1 ".0"; else print $1 - 1 ".9.0" }' <<<"$version")
    local old_stage=$SYS_ROOT/msi-old-stage old_msi=$SYS_ROOT/old/tavrek-$old_version-win32.msi
    local rebuilt_msi=$SYS_ROOT/rebuilt/tavrek-$version-win32.msi
    mkdir -p "$old_stage" "$SYS_ROOT/old" "$SYS_ROOT/rebuilt"
    cp "$SYS_ROOT/tavrek.exe" "$old_stage/" && printf 'old' >>"$old_stage/tavrek.exe"
    sed "s/version $version/version $old_version/" "$SYS_ROOT/README.txt" >"$old_stage/README.txt"
    cp "$SYS_ROOT/LICENSE.txt" "$SYS_ROOT/THIRD-PARTY-NOTICES.txt" "$old_stage/"
    cmake -DSETTINGS="$MSI_SETTINGS" -DVERSION="$old_version" -DSTAGE="$old_stage" -DOUTPUT="$old_msi" \
        -P "$REPO/cmake/msi.cmake" >"$SYS_ROOT/msi-old.log" 2>&1 || {
        cat "$SYS_ROOT/msi-old.log"
        sys_fail "building the $old_version package"
        return 1
    }
    cmake -DSETTINGS="$MSI_SETTINGS" -DBUILD_ID="another commit" -DOUTPUT="$rebuilt_msi" \
        -P "$REPO/cmake/msi.cmake" >"$SYS_ROOT/msi-rebuilt.log" 2>&1 || {
        cat "$SYS_ROOT/msi-rebuilt.log"
        sys_fail "building the package a second time"
        return 1
    }
    old_code=$(msi_property "$old_msi" ProductCode)
    rebuilt_code=$(msi_property "$rebuilt_msi" ProductCode)
    if [ -z "$old_code" ] || [ -z "$rebuilt_code" ] || [ "$rebuilt_code" = "$msi_code" ]; then
        sys_fail "product codes: this build '$msi_code', second build '$rebuilt_code', $old_version '$old_code'"
        return 1
    fi
    registry_traces "$UPGRADE_CODE" "$msi_code" "$old_code" "$rebuilt_code" >"$SYS_ROOT/prefix-registry.txt"
    msi_codes_checks "$rebuilt_msi" "$old_msi"

    local failed=0 out
    step() { report "$@" || failed=1; }

    msi_exec install /i "$MSI"
    out=$([ "$MSI_EXIT" = 0 ] || echo "exit code $MSI_EXIT"; installed_faults "$version" "$msi_code")
    step "msiexec /i $(basename "$MSI") /qn: exit code $MSI_EXIT, one entry $msi_code named TAVREK \
$version with publisher and home page, registered per machine; tavrek.exe, README.txt, LICENSE.txt and THIRD-PARTY-NOTICES.txt as in the zip; \
a shortcut to the installed program; shortcut and product icon the same bytes as the zip's tavrek.exe" "$out"

    msi_exec again /i "$MSI"
    out=$([ "$MSI_EXIT" = 0 ] || echo "exit code $MSI_EXIT"; installed_faults "$version" "$msi_code" | grep -v '^[a-z_]*=')
    step "the same .msi again: exit code $MSI_EXIT, still one entry $msi_code" "$out"

    msi_exec rebuilt /i "$rebuilt_msi"
    out=$([ "$MSI_EXIT" = 1603 ] || echo "exit code $MSI_EXIT, expected 1603 (refused)"
        [ "$(log_property TAVREK_SAME_OR_NEWER)" = "$msi_code" ] ||
        echo "TAVREK_SAME_OR_NEWER '$(log_property TAVREK_SAME_OR_NEWER)'"
        installed_faults "$version" "$msi_code" | grep -v '^[a-z_]*=')
    step "a second build of $version (product $rebuilt_code): refused, exit code $MSI_EXIT, the installed $msi_code untouched" "$out"

    msi_exec downgrade /i "$old_msi"
    out=$([ "$MSI_EXIT" = 1603 ] || echo "exit code $MSI_EXIT, expected 1603 (refused)"
        [ "$(log_property WIX_DOWNGRADE_DETECTED)" = "$msi_code" ] ||
        echo "WIX_DOWNGRADE_DETECTED '$(log_property WIX_DOWNGRADE_DETECTED)'"
        installed_faults "$version" "$msi_code" | grep -v '^[a-z_]*=')
    step "$old_version over $version: refused, exit code $MSI_EXIT, $version untouched" "$out"

    msi_exec remove /x "$MSI"
    out=$([ "$MSI_EXIT" = 0 ] || echo "exit code $MSI_EXIT"; removed_faults "$msi_code")
    step "msiexec /x $(basename "$MSI") /qn: exit code $MSI_EXIT, no file, shortcut, entry or registry line left" "$out"

    msi_exec old /i "$old_msi"
    out=$([ "$MSI_EXIT" = 0 ] || echo "exit code $MSI_EXIT"
        [ "$(arp_entries)" = "32 $old_code" ] || [ "$(arp_entries)" = "64 $old_code" ] ||
        echo "entries after installing $old_version: $(arp_entries | paste -sd ',')")
    step "msiexec /i $(basename "$old_msi") /qn: exit code $MSI_EXIT, entry $old_code" "$out"

    msi_exec upgrade /i "$MSI"
    out=$([ "$MSI_EXIT" = 0 ] || echo "exit code $MSI_EXIT"
        [ "$(log_property WIX_UPGRADE_DETECTED)" = "$old_code" ] ||
        echo "WIX_UPGRADE_DETECTED '$(log_property WIX_UPGRADE_DETECTED)', expected $old_code"
        installed_faults "$version" "$msi_code" | grep -v '^[a-z_]*=')
    step "upgrade $old_version -> $version: exit code $MSI_EXIT, $old_code found and removed, \
one entry $msi_code named TAVREK $version, the files replaced by this version's, shortcut and icon in place" "$out"

    msi_exec remove-by-code /x "$msi_code"
    out=$([ "$MSI_EXIT" = 0 ] || echo "exit code $MSI_EXIT"; removed_faults "$msi_code" "$old_code")
    step "msiexec /x $msi_code /qn: exit code $MSI_EXIT, no file, shortcut, entry or registry line left" "$out"
    return $failed
}
# From here on the signed release: its installer, and its files as what the
# installed ones must be.
if [ -f "$SIGNED_MSI" ] && [ -f "$SIGNED/zip/tavrek.exe" ]; then
    MSI=$SIGNED_MSI
    cp "$SIGNED/zip/"* "$SYS_ROOT/"
    sys_log "the installer under wine: the signed $(basename "$MSI") of $SIGNED"
    failed_before=${#SYS_FAILED[@]}
    # In this shell (a function, not a subshell), so that its results count.
    wine_msi_checks >"$SYS_ROOT/wine-msi.out" 2>&1
    wine_rc=$?
    cat "$SYS_ROOT/wine-msi.out" >&2
    [ "$wine_rc" -eq 0 ] || [ ${#SYS_FAILED[@]} -gt "$failed_before" ] ||
        sys_fail "the installer's checks under wine did not finish"
else
    sys_fail "no signed installer and exe in $SIGNED to install under wine"
fi

echo "sizes: $(basename "$DEB") $(stat -c %s "$DEB") bytes (installed $(field Installed-Size) KiB)," \
    "$(basename "$DBGSYM") $(stat -c %s "$DBGSYM" 2>/dev/null) bytes," \
    "$(basename "$ZIP") $(stat -c %s "$ZIP" 2>/dev/null) bytes, $(basename "$MSI") $(stat -c %s "$MSI" 2>/dev/null) bytes"
sys_verdict package

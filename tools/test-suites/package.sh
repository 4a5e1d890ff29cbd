#!/usr/bin/env bash
# The release packages as a user gets them. Runs `make package`'s script,
# then checks the Debian package: named after the project's version,
# lintian without errors, dependencies that are exactly the packages of the
# libraries the binary loads and that apt can resolve, and once unpacked
# (dpkg-deb -x into a scratch folder) a valid AppStream metainfo and desktop
# entry, the icon the entry names, a man page without warnings, and the
# program itself playing its start tone sample for sample on a private
# PulseAudio null sink under a headless X server; and appstreamcli compose
# over the unpacked tree, as a distribution's catalogue builder runs it, with
# no hint of severity error or warning and the component in the catalogue it
# writes. Then the Windows zip:
# tavrek.exe, a 32-bit program, and the README, nothing else.
# Artefacts (lintian report, apt simulation, compose report and catalogue,
# recording) go to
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
icon_sizes=$(find "$SCRATCH/usr/share/icons/hicolor" -path "*/apps/$icon.png" 2>/dev/null |
    sed 's|.*/hicolor/\([^/]*\)/apps/.*|\1|' | sort -n | paste -sd ' ')
if [ -n "$icon_sizes" ]; then
    ok "icon $icon.png in hicolor: $icon_sizes"
else
    bad "the desktop entry's icon $icon is not in the package"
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
    bad "appstreamcli compose wrote no readable hints file (exit code $compose_rc): $hints"
else
    cp "$hints_yaml" "$SYS_ARTIFACTS/compose-hints.yaml"
    grave=$(grep -E '^(error|warning) ' <<<"$hints")
    if [ "$compose_rc" -eq 0 ] && [ -z "$grave" ]; then
        ok "appstreamcli compose $(appstreamcli --version | sed -n 's/^AppStream version: //p'):" \
            "no hint of severity error or warning, $(grep -c . <<<"$hints") other(s)"
    else
        cat "$SYS_ARTIFACTS/compose.txt"
        bad "appstreamcli compose (exit code $compose_rc): ${grave:-no hint, yet it failed}"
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
    bad "no catalogue at ${catalog#"$SYS_ROOT"/} or no metainfo to compare it with"
else
    gzip -dc "$catalog" >"$SYS_ARTIFACTS/catalog.xml"
    in_meta() { xmllint --xpath "string($1)" "$metainfo"; }
    comp="/components/component[id='$id']"
    in_cat() { xmllint --xpath "string($comp$1)" "$SYS_ARTIFACTS/catalog.xml"; }
    entries=$(xmllint --xpath "count($comp)" "$SYS_ARTIFACTS/catalog.xml" 2>/dev/null)
    catalog_faults=0
    cat_bad() {
        bad "catalogue: $*"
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
            ok "catalogue entry $id: '$name', '$summary', cached icon ${cached[*]}," \
                "launches $launchable, categories $categories, screenshot $shot"
        fi
    fi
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

#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# What the Linux dialog looks like, measured on its screenshots
# (tests/system/appearance_check.py) against the rectangles of its controls
# that the program reports (TAVREK_DIALOG_LAYOUT): the default button's look
# on the focused push button (OK at the start, "+1000" after Tab, OK again
# with the focus in a field), no group frame line through a control, the
# picture pixel for pixel (each bitmap pixel a 2 x 2 block at scale 2), the
# four sunken edges of the fields and the status line, every text's contrast
# of at least 4.5:1, and on X11 the window icon's sizes.
#   x11-1, x11-2          Xvfb, QT_SCALE_FACTOR 1 and 2 (import's screenshot)
#   wayland-2             weston's headless backend at scale 2, a native
#                         Wayland client (the program's own picture of its
#                         window: the compositor gives clients none)
# each in the light palette and in a dark one, set the way a Plasma desktop
# sets it (kdeglobals with Breeze Dark's colours, XDG_CURRENT_DESKTOP=KDE),
# which Qt reads itself; and x11-1-gtkdark, a GNOME desktop's dark GTK theme
# (Adwaita:dark), which Qt follows through its GTK platform theme
# (qt6-gtk-platformtheme), loaded by itself on GNOME.
# Screenshots and layouts in build/artifacts/appearance.
# Cases by name: bash tests/system/appearance.suite.sh x11-2-dark wayland-2-light
#
# TAVREK_SYS_BUILD=DIR uses an existing build directory instead of configuring
# and building the linux preset.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
REPO=$(pwd)
source tests/harness/lib.sh

CHECK=$REPO/tests/system/appearance_check.py
BMP=$REPO/resources/waves.bmp
IDS=$REPO/resources/resource.h
PYTHON=/usr/bin/python3
ALL_CASES=(x11-1-light x11-2-light x11-1-dark x11-2-dark x11-1-gtkdark wayland-2-light
    wayland-2-dark)

build_dir=${TAVREK_SYS_BUILD:-}
if [ -z "$build_dir" ]; then
    build_dir=$REPO/build/linux
    { cmake --preset linux >/dev/null && cmake --build --preset linux -j 2 --target tavrek; } ||
        {
            echo "appearance: the build failed"
            exit 1
        }
fi
TAVREK=$build_dir/ui/tavrek
[ -x "$TAVREK" ] || {
    echo "appearance: missing $TAVREK"
    exit 1
}

# The colours of Plasma's Breeze Dark scheme, as a desktop writes them into
# kdeglobals.
write_dark_scheme() {
    mkdir -p "$1"
    cat >"$1/kdeglobals" <<'EOF'
[Colors:Button]
BackgroundNormal=49,54,59
ForegroundNormal=252,252,252
[Colors:Selection]
BackgroundNormal=61,174,233
ForegroundNormal=252,252,252
[Colors:Tooltip]
BackgroundNormal=49,54,59
ForegroundNormal=252,252,252
[Colors:View]
BackgroundNormal=27,30,32
ForegroundNormal=252,252,252
ForegroundInactive=161,169,177
ForegroundLink=29,153,243
ForegroundVisited=155,89,182
[Colors:Window]
BackgroundNormal=42,46,50
ForegroundNormal=252,252,252
ForegroundInactive=161,169,177
[KDE]
widgetStyle=Fusion
EOF
}

# measure NAME SHOT LAYOUT DEFAULT CHECKS: the checker's lines as the suite's
# results; SCHEME (light, or dark for the dark cases) is the one asked for.
measure() {
    local name=$1 shot=$2 layout=$3 default=$4 checks=$5 line scheme=light
    [[ $name == *dark* ]] && scheme=dark
    if [ ! -s "$shot" ] || [ ! -s "$layout" ]; then
        sys_fail "$name: screenshot" "expected: $shot and $layout" "seen:     none"
        return
    fi
    while IFS= read -r line; do
        case $line in
        "ok   "*) sys_pass "$name: ${line#ok   }" ;;
        "FAIL "*) sys_fail "$name: ${line#FAIL }" ;;
        *) sys_fail "$name: checker" "seen:     $line" ;;
        esac
    done < <("$PYTHON" "$CHECK" "$shot" "$layout" "$BMP" "$IDS" --default "$default" \
        --scheme "$scheme" --checks "$checks" 2>&1)
}

# start_program NAME SCHEME [ENV...]: the program with its layout report;
# sets PROGRAM_PID and LAYOUT.
start_program() {
    local name=$1 scheme=$2
    shift 2
    local dir=$SYS_ARTIFACTS/$name
    mkdir -p "$dir"
    LAYOUT=$dir/layout.txt
    local envs=("$@" "TAVREK_DIALOG_LAYOUT=$LAYOUT")
    if [ "$scheme" = dark ]; then
        write_dark_scheme "$SYS_ROOT/dark"
        envs+=(XDG_CONFIG_HOME="$SYS_ROOT/dark" XDG_CURRENT_DESKTOP=KDE KDE_SESSION_VERSION=5)
    elif [ "$scheme" = gtkdark ]; then
        # As a GNOME session has it: Qt picks its GTK platform theme itself.
        envs+=(XDG_CURRENT_DESKTOP=GNOME GTK_THEME=Adwaita:dark)
    fi
    env "${envs[@]}" "${SYS_PRIORITY[@]}" "$TAVREK" >"$dir/tavrek.log" 2>&1 &
    PROGRAM_PID=$!
    sys_track "$PROGRAM_PID"
    sys_wait_for 20 test -s "$LAYOUT.png" || sys_fail "$name: the program's layout report" \
        "expected: $LAYOUT" "seen:     none ($(head -c 300 "$dir/tavrek.log"))"
}

end_program() {
    local name=$1
    sys_stop "$PROGRAM_PID"
}

# window_icon NAME: the sizes of the window icon (_NET_WM_ICON), which HiDPI
# taskbars and Alt+Tab pick from: 16, 32, 48, 64 and 128 px.
window_icon() {
    local sizes
    sizes=$(xprop -id "$SYS_DIALOG" _NET_WM_ICON 2>&1 | sed -n 's/.*Icon (\([0-9]*\) x \1).*/\1/p' |
        sort -n | tr '\n' ' ')
    if [ "$sizes" = "16 32 48 64 128 " ]; then
        sys_pass "$1: window icon at ${sizes% } px"
    else
        sys_fail "$1: window icon" "expected: 16 32 48 64 128" "seen:     ${sizes:-none}"
    fi
}

# x11 NAME SCALE SCHEME: screenshots at the start, after Tab, and with the
# focus in the amplitude field (Shift+Tab twice from "+1000"); Enter does not
# matter here (the accessibility and system suites check it).
run_x11() {
    local name=$1 scale=$2 scheme=$3 dir=$SYS_ARTIFACTS/$1
    start_program "$name" "$scheme" QT_SCALE_FACTOR="$scale"
    if ! sys_focus_dialog "$PROGRAM_PID"; then
        sys_fail "$name: dialog" "expected: the window \"$SYS_CAPTION\"" "seen:     none"
        end_program "$name"
        return
    fi
    sleep 0.3
    sys_screenshot "$dir/start.png" "$SYS_DIALOG"
    measure "$name start" "$dir/start.png" "$LAYOUT" IDOK scheme,default,frames,edges,contrast,picture
    # At QT_SCALE_FACTOR 2 Qt offers each size drawn at twice its pixels.
    [ "$scale" = 1 ] && window_icon "$name"
    sys_key Tab
    sleep 0.3
    sys_screenshot "$dir/tab.png" "$SYS_DIALOG"
    measure "$name after Tab" "$dir/tab.png" "$LAYOUT" IDC_FREQUENCY_PLUS_1000 default
    sys_key shift+Tab shift+Tab
    sleep 0.3
    sys_screenshot "$dir/field.png" "$SYS_DIALOG"
    measure "$name focus in a field" "$dir/field.png" "$LAYOUT" IDOK default
    end_program "$name"
}

run_wayland() {
    local name=$1 scale=$2 scheme=$3 dir=$SYS_ARTIFACTS/$1
    start_program "$name" "$scheme"
    cp -f "$LAYOUT.png" "$dir/start.png" 2>/dev/null
    measure "$name start" "$dir/start.png" "$LAYOUT" IDOK scheme,default,frames,edges,contrast,picture
    end_program "$name"
}

main() {
    sys_init appearance
    local t_start cases=("$@") name
    t_start=$(sys_now)
    # shellcheck disable=SC2034  # sys_key reads it; nothing is recorded here
    SYS_REC_T0=$t_start
    [ ${#cases[@]} -gt 0 ] || cases=("${ALL_CASES[@]}")
    for name in "${cases[@]}"; do
        [[ " ${ALL_CASES[*]} " == *" $name "* ]] || {
            echo "appearance: no case $name (cases: ${ALL_CASES[*]})"
            exit 2
        }
    done
    sys_start_pulse tavrek_look Tavrek_Look_Sink || sys_abort appearance "sound server"
    local x11=no
    for name in "${cases[@]}"; do
        [[ $name == x11-* ]] && x11=yes
    done
    if [ $x11 = yes ]; then
        sys_start_xvfb || sys_abort appearance "X display"
        for name in "${cases[@]}"; do
            [[ $name == x11-* ]] || continue
            IFS=- read -r _ scale scheme <<<"$name"
            run_x11 "$name" "$scale" "$scheme"
        done
    fi
    local started=no
    for name in "${cases[@]}"; do
        [[ $name == wayland-* ]] || continue
        if [ $started = no ]; then
            sys_start_weston 2 || sys_abort appearance "Wayland compositor"
            started=yes
        fi
        IFS=- read -r _ scale scheme <<<"$name"
        run_wayland "$name" "$scale" "$scheme"
    done
    sys_log "appearance suite took $(sys_seconds_since "$t_start") s"
    sys_verdict appearance
}

main "$@"

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# shellcheck shell=bash
# The accessibility bus of a sandbox (tests/harness/lib.sh): a private D-Bus
# session and at-spi-bus-launcher in it, which starts the accessibility bus
# (and, on demand, the AT-SPI registry) with its sockets in the sandbox's
# XDG_RUNTIME_DIR. Needs the X server first (the launcher also announces the
# bus on the display). Programs started afterwards find it through
# DBUS_SESSION_BUS_ADDRESS; a Qt program presents itself on it with
# QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1. Both processes are tracked and stopped
# on exit; the bus and the registry end with the launcher.

# sys_start_atspi: exports DBUS_SESSION_BUS_ADDRESS.
sys_start_atspi() {
    local address="$SYS_ROOT/dbus.address"
    : >"$address"
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$SYS_ROOT/session-bus" \
        --print-address=3 3>"$address" >/dev/null 2>"$SYS_ROOT/dbus.log" &
    sys_track $!
    if ! sys_wait_for 10 test -s "$address"; then
        sys_log "the D-Bus session did not start"
        cat "$SYS_ROOT/dbus.log" >&2
        return 1
    fi
    DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$address")
    export DBUS_SESSION_BUS_ADDRESS
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$SYS_ROOT/atspi.log" 2>&1 &
    sys_track $!
    if ! sys_wait_for 10 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
        org.a11y.Bus.GetAddress; then
        sys_log "the accessibility bus did not start"
        cat "$SYS_ROOT/atspi.log" >&2
        return 1
    fi
    sys_log "accessibility bus in the D-Bus session $DBUS_SESSION_BUS_ADDRESS"
}

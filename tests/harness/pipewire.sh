# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# shellcheck shell=bash
# A private PipeWire sound server for the system tests, beside the private
# PulseAudio server of tests/harness/lib.sh: the PipeWire daemon with one null
# sink in the program's format (16-bit mono, 44,100 Hz, never resampled),
# WirePlumber to link the streams, and pipewire-pulse so that PulseAudio
# clients (parec, pacat, SDL's pulseaudio driver) reach the same sink under
# the same name. Runtime folder, configuration and state all live under
# SYS_ROOT; no D-Bus, no portal, nothing of the machine's own session.
#
# Sourced by tests/harness/lib.sh.
# Usage:  source tests/harness/lib.sh; sys_init NAME;
#         sys_start_pipewire SINK "Description"; sys_start_parec SINK FILE; ...
# Every daemon is tracked by pid and stopped by sys_cleanup.

SYS_PIPEWIRE_CONF_DIR=$SYS_REPO/tests/harness/pipewire
# The graph's period while the tests run: the recorder's 20 ms would force
# 512 samples on every stream, and at 512-1024 single underruns show on a
# busy 2-core machine; 2048 (46 ms) is what SDL asks for anyway.
# SYS_PIPEWIRE_QUANTUM=0 leaves the period to PipeWire, as on a desktop: the
# smallest any stream asks for, between the configuration's 32 and 2048
# (the cost measurements, which record nothing while they measure).
SYS_PIPEWIRE_QUANTUM=${SYS_PIPEWIRE_QUANTUM:-2048}
SYS_PIPEWIRE_PIDS=()

# sys_pipewire_env: the variables that point every PipeWire and PulseAudio
# client and daemon at the private folders; called by sys_start_pipewire.
sys_pipewire_env() {
    mkdir -p "$SYS_ROOT/config/wireplumber/main.lua.d" "$SYS_ROOT/config/wireplumber/bluetooth.lua.d" \
        "$SYS_ROOT/config/wireplumber/wireplumber.conf.d" "$SYS_ROOT/state" "$SYS_ROOT/pipewire"
    export XDG_CONFIG_HOME="$SYS_ROOT/config" XDG_STATE_HOME="$SYS_ROOT/state"
    export PIPEWIRE_RUNTIME_DIR="$XDG_RUNTIME_DIR"
    # A session bus address where nothing listens: the daemons log that
    # they cannot connect and carry on without it.
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$SYS_ROOT/no-session-bus"
    unset PIPEWIRE_REMOTE PIPEWIRE_CONFIG_DIR PIPEWIRE_CONFIG_NAME WIREPLUMBER_CONFIG_DIR
    export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native"
}

# sys_start_pipewire SINK DESCRIPTION: the private PipeWire server whose
# only device is a null sink named SINK (PulseAudio clients record its
# monitor as SINK.monitor) with the description DESCRIPTION, the default
# sink of the graph; exports PIPEWIRE_RUNTIME_DIR and PULSE_SERVER.
sys_start_pipewire() {
    local sink=$1 desc=$2
    local conf="$SYS_ROOT/pipewire"
    sys_pipewire_env
    sed -e "s|@SINK@|$sink|g" -e "s|@DESC@|$desc|g" \
        "$SYS_PIPEWIRE_CONF_DIR/pipewire.conf.in" >"$conf/pipewire.conf"
    cp "$SYS_PIPEWIRE_CONF_DIR/pipewire-pulse.conf.in" "$conf/pipewire-pulse.conf"
    local wp_version wp_args=()
    wp_version=$(sys__wireplumber_version)
    case $wp_version in
    0.4)
        # Lua fragments in main.lua.d and bluetooth.lua.d, and WirePlumber's
        # own configuration without module-rt (as root it would renice
        # WirePlumber to -11 and give its thread real-time priority on a
        # shared machine): 0.4's file has the module on one line,
        # "{ name = libpipewire-module-rt", its block ending in "  }".
        cp "$SYS_PIPEWIRE_CONF_DIR/60-tavrek-sandbox.lua" "$XDG_CONFIG_HOME/wireplumber/main.lua.d/"
        cp "$SYS_PIPEWIRE_CONF_DIR/60-tavrek-sandbox-bluetooth.lua" \
            "$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d/"
        awk '/\{ *name *= *libpipewire-module-rt/ { skip = 1 }
             !skip { print }
             skip && /^  \}/ { skip = 0 }' /usr/share/wireplumber/wireplumber.conf >"$conf/wireplumber.conf"
        wp_args=(-c "$conf/wireplumber.conf")
        ;;
    0.5 | 0.[6-9] | [1-9].*)
        # 0.5 reads no Lua configuration: one SPA-JSON fragment, merged into
        # the stock wireplumber.conf, does all of the above, module-rt
        # included.
        cp "$SYS_PIPEWIRE_CONF_DIR/60-tavrek-sandbox.conf" "$XDG_CONFIG_HOME/wireplumber/wireplumber.conf.d/"
        ;;
    *)
        sys_log "WirePlumber of an unknown version ('$wp_version'): no sandbox configuration for it"
        return 1
        ;;
    esac

    SYS_PIPEWIRE_PIDS=()
    # shellcheck disable=SC2034  # read by lib.sh's recording arithmetic
    SYS_SINK_SPEED=1  # PipeWire runs on the true clock
    "${SYS_PRIORITY[@]}" pipewire -c "$conf/pipewire.conf" >>"$SYS_ROOT/pipewire.log" 2>&1 &
    sys__pipewire_track $!
    if ! sys_wait_for 20 test -S "$PIPEWIRE_RUNTIME_DIR/pipewire-0"; then
        sys_log "PipeWire did not start"
        cat "$SYS_ROOT/pipewire.log" >&2
        return 1
    fi
    "${SYS_PRIORITY[@]}" wireplumber ${wp_args[@]+"${wp_args[@]}"} >>"$SYS_ROOT/wireplumber.log" 2>&1 &
    sys__pipewire_track $!
    "${SYS_PRIORITY[@]}" pipewire -c "$conf/pipewire-pulse.conf" >>"$SYS_ROOT/pipewire-pulse.log" 2>&1 &
    sys__pipewire_track $!
    if ! sys_wait_for 20 pactl info; then
        sys_log "pipewire-pulse did not start"
        cat "$SYS_ROOT/pipewire-pulse.log" >&2
        return 1
    fi
    # WirePlumber makes the null sink the default once it has seen it;
    # until then a new stream has nowhere to go.
    if ! sys_wait_for 20 sys__pipewire_default_is "$sink"; then
        sys_log "WirePlumber did not make $sink the default sink"
        cat "$SYS_ROOT/wireplumber.log" >&2
        return 1
    fi
    if [ "$SYS_PIPEWIRE_QUANTUM" != 0 ] &&
        { ! pw-metadata -n settings 0 clock.min-quantum "$SYS_PIPEWIRE_QUANTUM" >/dev/null ||
            ! pw-metadata -n settings 0 clock.force-quantum "$SYS_PIPEWIRE_QUANTUM" >/dev/null; }; then
        sys_log "could not set the PipeWire quantum"
        return 1
    fi
    sys_pipewire_check_priority || return 1
    sys_log "PipeWire on $PIPEWIRE_RUNTIME_DIR/pipewire-0 and $PULSE_SERVER," \
        "sink $sink ($desc), quantum $SYS_PIPEWIRE_QUANTUM"
}

# sys_pipewire_check_priority: fails when any thread of the private server's
# processes (PipeWire, WirePlumber, pipewire-pulse) runs with real-time
# scheduling (SCHED_FIFO, SCHED_RR, SCHED_DEADLINE: any class but TS, B or
# IDL, or a real-time priority) or nicer than the sandbox started it
# (SYS_PRIORITY: nice -10 as root, otherwise the caller's own nice). Either
# means a module-rt was loaded after all, and a daemon with a real-time
# thread can take a core from everyone else on a shared machine. Every
# thread's reading goes to pipewire-priority.log; a line per process to
# stderr.
sys_pipewire_check_priority() {
    local floor pid name threads nices classes bad=0 log="$SYS_ROOT/pipewire-priority.log"
    floor=$(${SYS_PRIORITY[@]+"${SYS_PRIORITY[@]}"} nice)
    for pid in "${SYS_PIPEWIRE_PIDS[@]}"; do
        name=$(ps -o comm= -p "$pid") || {
            sys_log "priority check: process $pid is gone"
            return 1
        }
        ps -L -o pid=,tid=,ni=,cls=,rtprio=,comm= -p "$pid" >>"$log"
        read -r threads nices classes < <(ps -L -o ni=,cls=,rtprio= -p "$pid" | awk -v floor="$floor" '
            { n++; ni[$1] = 1; cls[$2] = 1
              if ($1 !~ /^-?[0-9]+$/ || $1 + 0 < floor + 0) bad = 1
              if ($2 != "TS" && $2 != "B" && $2 != "IDL") bad = 1
              if ($3 != "-" && $3 != "0") bad = 1 }
            END { for (k in ni) nl = nl (nl == "" ? "" : ",") k
                  for (k in cls) cl = cl (cl == "" ? "" : ",") k
                  print n, nl, cl (bad ? " BAD" : "") }')
        if [[ $classes == *BAD ]]; then
            bad=1
            sys_log "priority check: $name ($pid) has a thread that is real-time or nicer than $floor" \
                "(threads $threads, nice $nices, classes ${classes% BAD}):"
            ps -L -o pid,tid,ni,cls,rtprio,comm -p "$pid" >&2
        else
            sys_log "priority check: $name ($pid): $threads threads, nice $nices, classes $classes"
        fi
    done
    [ "$bad" -eq 0 ]
}
sys__pipewire_track() {
    SYS_PIPEWIRE_PIDS+=("$1")
    sys_track "$1"
}

# sys_kill_pipewire: the whole private server (PipeWire, WirePlumber,
# pipewire-pulse) dies at once with SIGKILL, as when a sound server crashes;
# sys_start_pipewire starts it again with the same sink.
sys_kill_pipewire() {
    local pid
    for pid in "${SYS_PIPEWIRE_PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null; done
    for pid in "${SYS_PIPEWIRE_PIDS[@]}"; do sys_stop "$pid"; done
    SYS_PIPEWIRE_PIDS=()
    rm -f "$PIPEWIRE_RUNTIME_DIR"/pipewire-0 "$PIPEWIRE_RUNTIME_DIR"/pipewire-0.lock \
        "$PULSE_RUNTIME_PATH"/native "$PULSE_RUNTIME_PATH"/pid
}

# sys__wireplumber_version: the installed WirePlumber's major.minor ("0.4").
sys__wireplumber_version() {
    wireplumber --version 2>/dev/null |
        sed -n 's/^Linked with libwireplumber \([0-9]*\.[0-9]*\).*/\1/p'
}

sys__pipewire_default_is() {
    pw-metadata -n default 0 default.audio.sink 2>/dev/null | grep -q "\"name\":\"$1\""
}

# sys_pipewire_client_path PID: how the process reaches the private PipeWire
# server: "native" when it is a PipeWire client itself (SDL's PipeWire
# driver), "pipewire-pulse" when it speaks the PulseAudio protocol to
# pipewire-pulse, "none" when it is not connected at all.
sys_pipewire_client_path() {
    # pw-dump writes one property a line; each client starts with "  {".
    pw-dump Client 2>/dev/null | awk -v pid="$1" '
        function flush() {
            if (sec == pid) native = 1
            if (app == pid && api == "pipewire-pulse") pulse = 1
            sec = app = api = ""
        }
        /^  \{/ { flush(); next }
        { gsub(/[",]/, "") }
        $1 == "pipewire.sec.pid:" { sec = $2 }
        $1 == "application.process.id:" { app = $2 }
        $1 == "client.api:" { api = $2 }
        END {
            flush()
            if (native && pulse) print "native+pipewire-pulse"
            else if (native) print "native"
            else if (pulse) print "pipewire-pulse"
            else print "none"
        }'
}

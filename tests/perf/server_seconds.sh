#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# Where the sound server's time goes, second by second, while tavrek plays
# its start tone on a private null sink: in each whole second of the wall
# clock, the run time (the scheduler's own clock, % of one core) of the
# server, of the program and of the recorder, the server's wake-ups, and
# perf's samples of the server's threads (one every 0.25 ms of their run
# time) split by where they fell:
#   hyp     in the hypervisor's paravirtual path (kernel symbols pvm_*, kvm_*,
#           xen_*, hv_*: the guest asking its host to enable interrupts,
#           switch or wake);
#   kernel  elsewhere in the kernel (the server's system calls);
#   user    in the server's own code and libraries.
# A second that costs the server several times the median, with no more
# wake-ups and no more samples in its own code and system calls, is time the
# machine charged to it, not work it did for the stream.
#
# The summary: the median and the mean second of each process, the seconds
# of the server above three times its median, and the samples of those
# seconds by kind against the median second's.
#
# Usage: tests/perf/server_seconds.sh [SECONDS [SERVER]]
#   (default 60 pulseaudio; SERVER as in steady.sh: pulseaudio, pipewire,
#   pipewire-pulse). Needs perf (Debian linux-perf) and permission to record
#   the server (root, or kernel.perf_event_paranoid at most 1).
# Results in build/artifacts/perf/server-seconds/: seconds.txt (one line a
# second), summary.txt.
set -uo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
DURATION=${1:-60}
SERVER=${2:-pulseaudio}
command -v perf >/dev/null || perf_fail "no perf (Debian package linux-perf)"

perf_build
perf_init server-seconds
perf_environment "$SERVER"
perf_launch tavrek "$TAVREK"
sys_wait_for 10 perf_child_pid || perf_fail "no tavrek process"
child=$(perf_child_pid)
perf_focus_dialog "$child"
sleep 2
mapfile -t server_pids < <(perf_server_pids)
server_list=$(
    IFS=,
    echo "${server_pids[*]}"
)
# Samples stamped with the wall clock, so that they fall into the same
# seconds as the run times below.
perf record -q -k realtime -e cpu-clock -c 250000 -p "$server_list" -o "$PERF_OUT/server.perf" \
    -- sleep $((DURATION + 2)) >"$PERF_OUT/perf-record.log" 2>&1 &
record_pid=$!
sys_track "$record_pid"

# One line a second: "UNIX-SECOND server_us program_us recorder_us wakeups",
# the totals at that second's start.
snapshot() {
    echo "$1 $(perf_runtime_us "${server_pids[@]}") $(perf_runtime_us "$child")" \
        "$(perf_runtime_us "$SYS_PAREC_PID") $(perf_wakeups "${server_pids[@]}")"
}
start=$(($(date +%s) + 2))
for ((s = start; s <= start + DURATION; s++)); do
    perf_sleep_until "$s"
    snapshot "$s"
done >"$PERF_OUT/totals.txt"
wait "$record_pid"
perf_close_with_escape "$PERF_PID" 10

# Samples by second and kind: "UNIX-SECOND hyp kernel user" (an address
# below the kernel's is the server's own code, whatever symbol it has).
perf script -i "$PERF_OUT/server.perf" -F time,ip,sym 2>/dev/null | awk '
    { t = int($1); seen[t] = 1
      if ($2 !~ /^ffffffff/) user[t]++
      else if ($3 ~ /^(__raw_callee_save_)?(pvm|kvm|xen|hv)_/) hyp[t]++
      else kern[t]++ }
    END { for (t in seen) print t, hyp[t] + 0, kern[t] + 0, user[t] + 0 }' |
    sort -n >"$PERF_OUT/samples.txt"

# seconds.txt: "UNIX-SECOND server_% program_% recorder_% wakeups hyp kernel user"
awk -v samples="$PERF_OUT/samples.txt" '
    BEGIN { while ((getline l < samples) > 0) { split(l, f, " "); hyp[f[1]] = f[2]; kern[f[1]] = f[3]; usr[f[1]] = f[4] } }
    NR > 1 {
        t = p[1]
        printf "%d %.2f %.2f %.2f %d %d %d %d\n", t, ($2 - p[2]) / 1e4, ($3 - p[3]) / 1e4,
               ($4 - p[4]) / 1e4, $5 - p[5], hyp[t] + 0, kern[t] + 0, usr[t] + 0
    }
    { split($0, p, " ") }' "$PERF_OUT/totals.txt" >"$PERF_OUT/seconds.txt"

{
    echo "$SERVER: $DURATION s of tavrek's steady tone, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "columns of seconds.txt: second server_% program_% recorder_% server_wakeups hyp kernel user"
    awk '
        # the median of a[1..n], sorted in a copy
        function median(a, n,   b, i, j, t) {
            for (i = 1; i <= n; i++) b[i] = a[i]
            for (i = 2; i <= n; i++) { t = b[i]; for (j = i - 1; j >= 1 && b[j] > t; j--) b[j + 1] = b[j]; b[j + 1] = t }
            return (n % 2) ? b[(n + 1) / 2] : (b[n / 2] + b[n / 2 + 1]) / 2
        }
        { n++; s[n] = $2; c[n] = $3; r[n] = $4; w[n] = $5; h[n] = $6; k[n] = $7; u[n] = $8
          S += $2; C += $3; R += $4 }
        END {
            ms = median(s, n); mc = median(c, n); mr = median(r, n)
            mw = median(w, n); mh = median(h, n); mk = median(k, n); mu = median(u, n)
            printf "server:   median second %.2f %%, mean %.2f %%\n", ms, S / n
            printf "program:  median second %.2f %%, mean %.2f %%\n", mc, C / n
            printf "recorder: median second %.2f %%, mean %.2f %%\n", mr, R / n
            printf "median second: %d server wake-ups; samples hyp %d, kernel %d, user %d\n", mw, mh, mk, mu
            for (i = 1; i <= n; i++) if (s[i] > 3 * ms) {
                m++; sw += w[i]; sh += h[i]; sk += k[i]; su += u[i]; sc += c[i]; sr += r[i]; sx += s[i]
            }
            if (m) printf "seconds above 3x the server median: %d of %d, on average: server %.2f %%, program %.2f %%, recorder %.2f %%, %d wake-ups; samples hyp %d, kernel %d, user %d\n",
                          m, n, sx / m, sc / m, sr / m, sw / m, sh / m, sk / m, su / m
            else printf "seconds above 3x the server median: 0 of %d\n", n
        }' "$PERF_OUT/seconds.txt"
} | tee "$PERF_OUT/summary.txt"

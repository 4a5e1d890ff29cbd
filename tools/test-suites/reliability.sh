#!/usr/bin/env bash
# Reliability of the Linux program under a headless X server and a private
# PulseAudio null sink (about two minutes): hostile text pasted into both
# fields, the sound server killed and stopped while the tone plays, and ten
# start/play/Escape cycles. The long runs (100 cycles, the soak, the
# performance comparison) stay manual: see docs/reliability.md and
# docs/performance.md.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1

{ cmake --preset linux >/dev/null &&
    cmake --build --preset linux -j "$(nproc)" --target tavrek tone_check; } >/dev/null || {
    echo "reliability: the build failed"
    exit 1
}
export TAVREK_PERF_BUILD=$PWD/build/linux

passed=0
failed=()
for step in "field_input.sh" "server_loss.sh kill term" "cycles.sh 10"; do
    echo "--- tools/perf/$step"
    # shellcheck disable=SC2086  # the step's arguments split on purpose
    if bash tools/perf/$step; then
        passed=$((passed + 1))
    else
        failed+=("${step%% *}")
    fi
done
echo "reliability: ${passed} passed, ${#failed[@]} failed ${failed[*]}"
[ ${#failed[@]} -eq 0 ]

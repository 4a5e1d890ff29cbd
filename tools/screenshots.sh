#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# `make screenshots`: refreshes the README's pictures in docs/ from the
# programs as they run here. The tests write only under build/; this is the
# one command that changes the tracked pictures.
#   docs/screenshot-linux.png    the dialog of the Linux program (make run's
#                                headless demo, build/demo/dialog.png)
#   docs/screenshot-linux-scale2.png, docs/screenshot-linux-dark.png
#                                the Linux dialog at scale 2, and dark after
#                                one Tab (the appearance suite's
#                                build/artifacts/appearance/)
#   docs/screenshot-windows.png  the dialog of the 64-bit Windows build under
#                                wine64 (the Windows suite's
#                                build/artifacts/windows/dialog/dialog.png)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

cmake --preset linux >/dev/null && cmake --build --preset linux -j 2 >/dev/null || {
    echo "screenshots: the linux build failed"
    exit 1
}
env -u DISPLAY TAVREK_RUN_BUILD="$PWD/build/linux" bash tools/run.sh || echo "screenshots: the demo failed; see above"
TAVREK_SYS_BUILD="$PWD/build/linux" bash tests/system/appearance.suite.sh x11-2-light x11-1-dark \
    >build/screenshots-appearance.log 2>&1 ||
    echo "screenshots: the appearance suite failed; see build/screenshots-appearance.log"
bash tests/wine/windows.suite.sh >build/screenshots-windows.log 2>&1 ||
    echo "screenshots: the Windows suite failed; see build/screenshots-windows.log"
rc=0
for pair in build/demo/dialog.png:docs/screenshot-linux.png \
    build/artifacts/appearance/x11-2-light/start.png:docs/screenshot-linux-scale2.png \
    build/artifacts/appearance/x11-1-dark/tab.png:docs/screenshot-linux-dark.png \
    build/artifacts/windows/dialog/dialog.png:docs/screenshot-windows.png; do
    from=${pair%%:*} to=${pair#*:}
    if [ -s "$from" ]; then
        cp -f "$from" "$to"
        echo "screenshots: $to from $from"
    else
        echo "screenshots: no $from; $to left as it was"
        rc=1
    fi
done
exit $rc

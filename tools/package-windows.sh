#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# The Windows half of `make package`, into the folder given (build/package
# by default):
#   tavrek-<version>-win32.zip    the 32-bit Windows program with its README,
#                                 LICENSE.txt and THIRD-PARTY-NOTICES.txt
#   tavrek-<version>-win32.msi    the same four files as a Windows installer
# Both are made from one stage folder (the win32 build's install rules,
# stripped); the installer by wixl (cmake/msi.cmake).
#
# The same commit gives the same bytes of both, built in any folder, at any
# time, in any time zone, umask and locale: SOURCE_DATE_EPOCH (the commit's
# time unless set) is the time in the exe's header, of every file in the zip
# and the cabinet, and of the installer's summary; the zip's entries hold no
# owner, no extra time fields and fixed modes, and their DOS times (local
# time, by the zip format) are written under TZ=UTC0.
#
# Signing (Authenticode, SHA-256, osslsigncode): with a certificate and its
# key given, tavrek.exe is signed before it goes into the zip and the
# installer, and then the installer itself. The settings, from the
# environment:
#   TAVREK_SIGN_CERT           the certificate (PEM or DER; PEM may hold the
#                              chain up to the root, to be embedded)
#   TAVREK_SIGN_KEY            its private key (PEM or DER)
#   TAVREK_SIGN_PASS_FILE      optional: a file holding the key's passphrase
#   TAVREK_SIGN_TIMESTAMP_URL  optional: an RFC 3161 time-stamping server
# The key must lie outside the source tree (and so outside build/). The
# signing time written into the signature is SOURCE_DATE_EPOCH, so that a
# signature without a time stamp is the same bytes again with the same key;
# a time stamp is the server's own and differs every time. Without a
# certificate the packages are unsigned and one line says so.
#
# Usage: tools/package-windows.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
TOP=$(pwd -P)
OUT=${1:-build/package}
jobs=$(nproc)

mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd -P)
rm -f "$OUT"/tavrek-*-win32.zip "$OUT"/tavrek-*-win32.msi

# Stripping a Windows program writes the current time into its header
# unless SOURCE_DATE_EPOCH gives one: with the time of the last commit the
# zip and the installer hold the same bytes of tavrek.exe, and another run
# at the same commit gives them again.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH
cmake --preset win32 >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' build/win32/CMakeCache.txt)
homepage=$(sed -n 's/^TAVREK_HOMEPAGE:[A-Z]*=//p' build/win32/CMakeCache.txt)
cmake --build --preset win32 -j "$jobs" --target tavrek
stage=build/win32/packaging/release
rm -rf "$stage"
cmake --install build/win32 --prefix "$stage" --component program --strip >/dev/null
files=(tavrek.exe README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt)

# sign_file FILE DESCRIPTION: FILE replaced by its signed self.
sign_file() {
    local args=(sign -certs "$TAVREK_SIGN_CERT" -key "$TAVREK_SIGN_KEY" -h sha256
        -n "$2" -i "$homepage" -time "$SOURCE_DATE_EPOCH" -in "$1" -out "$1.signed")
    [ -z "${TAVREK_SIGN_PASS_FILE:-}" ] || args+=(-readpass "$TAVREK_SIGN_PASS_FILE")
    [ -z "${TAVREK_SIGN_TIMESTAMP_URL:-}" ] || args+=(-ts "$TAVREK_SIGN_TIMESTAMP_URL")
    rm -f "$1.signed"
    osslsigncode "${args[@]}" >"$1.sign.log" 2>&1 || {
        cat "$1.sign.log" >&2
        echo "package-windows.sh: signing $1 failed" >&2
        exit 1
    }
    mv "$1.signed" "$1"
    rm -f "$1.sign.log"
}
signing=
if [ -n "${TAVREK_SIGN_CERT:-}" ]; then
    for v in TAVREK_SIGN_CERT TAVREK_SIGN_KEY TAVREK_SIGN_PASS_FILE; do
        [ -z "${!v:-}" ] || [ -r "${!v}" ] || {
            echo "package-windows.sh: $v names '${!v}', which cannot be read" >&2
            exit 1
        }
    done
    [ -n "${TAVREK_SIGN_KEY:-}" ] || {
        echo "package-windows.sh: TAVREK_SIGN_CERT is set, TAVREK_SIGN_KEY (its key) is not" >&2
        exit 1
    }
    key=$(readlink -f "$TAVREK_SIGN_KEY")
    case $key in "$TOP"/*)
        echo "package-windows.sh: the signing key $key lies inside the source tree; keep it outside" >&2
        exit 1
        ;;
    esac
    signing=yes
    sign_file "$stage/tavrek.exe" TAVREK
    echo "signing: tavrek.exe signed with $TAVREK_SIGN_CERT${TAVREK_SIGN_TIMESTAMP_URL:+, time stamp from $TAVREK_SIGN_TIMESTAMP_URL}"
else
    echo "signing: unsigned (no TAVREK_SIGN_CERT given)"
fi

# Modes and times of their own, not the umask's or the build's.
chmod 0755 "$stage/tavrek.exe"
chmod 0644 "$stage/README.txt" "$stage/LICENSE.txt" "$stage/THIRD-PARTY-NOTICES.txt"
touch -d "@$SOURCE_DATE_EPOCH" "${files[@]/#/$stage/}"

zip=$OUT/tavrek-$version-win32.zip
rm -f "$zip" "$zip.new"
# -X: no extra fields (owner, Unix times); the names in this order.
(cd "$stage" && TZ=UTC0 zip -X -9 -q "$zip.new" "${files[@]}")
mv "$zip.new" "$zip"

msi=$OUT/tavrek-$version-win32.msi
cmake -DSETTINGS=build/win32/packaging/msi-settings.cmake -DSTAGE="$stage" -DOUTPUT="$msi" \
    -P cmake/msi.cmake >/dev/null
if [ -n "$signing" ]; then
    sign_file "$msi" "TAVREK $version"
    echo "signing: $(basename "$msi") signed"
fi

for f in "$zip" "$msi"; do
    echo "package: $f ($(stat -c %s "$f") bytes)"
done

#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# Installs the Debian packages a command needs, and nothing when they are all
# present already. Every name is the same on Debian 12 and Debian 13.
#
#   install-deps.sh run    what `make build` and `make run` need: the `build`
#                          group (the compiler, CMake, Qt 6, SDL2 and libpulse
#                          to build the Linux program, the `program` preset
#                          without the tests; windres and the Windows headers,
#                          since it compiles the resource script that the
#                          program embeds, preprocessed by the build's own gcc,
#                          no cross compiler; qt6-wayland to run it as a
#                          native Wayland client on a Wayland session) and the
#                          `demo` group (the headless demo of tools/run.sh:
#                          Xvfb, xdpyinfo, xdotool, PulseAudio and its
#                          pactl/parec, sox, ImageMagick's import)
#   install-deps.sh test   the run set and what `make test` and `make
#                          screenshots` add: every group below
#   install-deps.sh packaging  what `make package` needs: the release group (the
#                          Debian package is built in a clean root of its
#                          own), the build, windows and package groups (the
#                          Windows half and the packages' checks)
#   install-deps.sh GROUP...  the groups named, for a suite that runs part of
#                          the tests elsewhere (the Debian 13 roots)
set -euo pipefail

declare -A groups=(
  [build]="build-essential cmake ninja-build pkg-config
    binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
    qt6-base-dev libsdl2-dev libpulse-dev fonts-dejavu-core qt6-wayland"
  # (inotify-tools: the recorder's writes watched, tests/harness/lib.sh)
  [demo]="xvfb x11-utils xdotool imagemagick pulseaudio pulseaudio-utils inotify-tools sox"
  # the test libraries and the benchmarks' library
  [unit]="libgtest-dev libgmock-dev libbenchmark-dev"
  # libclang-rt-dev is the sanitizer and libFuzzer runtime of the default
  # clang on both releases (a versioned name such as libclang-rt-14-dev is
  # not).
  [clang]="clang clang-format-19 libclang-rt-dev"
  # the format check's licence lint (REUSE) and its lint of the shell scripts
  [lint]="reuse shellcheck"
  # the system tests: PipeWire, a headless Wayland compositor (the program
  # as a native Wayland client), a moved clock, the recorder's helpers, Qt's
  # GTK platform theme (the appearance suite's GTK desktop in dark), the
  # sound server's JSON read (jq)
  [system]="alsa-utils libsox-fmt-pulse xclip libfaketime jq
    pipewire pipewire-pulse wireplumber pipewire-bin libspa-0.2-modules weston
    qt6-gtk-platformtheme"
  [accessibility]="at-spi2-core dbus-daemon dbus-bin python3-pyatspi"
  [windows]="binutils-mingw-w64-i686 g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 fonts-wine
    libxml2-utils python3-pefile python3-lxml"
  [package]="desktop-file-utils dpkg-dev file lintian appstream appstream-compose python3-yaml
    msitools wixl liblnk-utils devscripts gdb
    zip libfaketime osslsigncode openssl"
  # the release's own checks: its autopkgtest as Debian runs it, and the
  # reproducibility check's report of a difference and its moved clock
  [release-checks]="autopkgtest diffoscope libfaketime"
  # the Debian half of `make package` on this machine (the build itself runs
  # in a clean root that mmdebstrap makes): the changelog's version, the root
  [release]="git dpkg-dev mmdebstrap"
  # the emulated machine, and the Debian 13 roots
  [images]="qemu-system-x86 mmdebstrap e2fsprogs"
  # /usr/bin/time -v, the peak memory of tests/perf (which the reliability
  # suite runs); a minimal system lacks it.
  [perf]="linux-perf time"
)

case "${1:-}" in
run) names=(build demo) ;;
test) names=(build demo unit clang lint system accessibility windows package release-checks release images perf) ;;
# `make package`: the Debian half's tools, and the build, the MinGW compilers
# and the packaging tools of the Windows half
packaging) names=(release build windows package) ;;
*) names=("$@") ;;
esac
[ ${#names[@]} -gt 0 ] || {
  echo "usage: install-deps.sh run|test|packaging|GROUP..." >&2
  exit 2
}
packages=()
for name in "${names[@]}"; do
  [ -n "${groups[$name]:-}" ] || {
    echo "install-deps.sh: no group $name (groups: ${!groups[*]})" >&2
    exit 2
  }
  read -ra group -d '' <<<"${groups[$name]}" || true
  packages+=("${group[@]}")
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

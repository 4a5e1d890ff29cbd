#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, and
# nothing when they are all present already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format libclang-rt-14-dev
  qt6-base-dev libsdl2-dev libpulse-dev fonts-dejavu-core
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 fonts-wine
  xvfb xdotool x11-utils imagemagick pulseaudio pulseaudio-utils sox
  alsa-utils libsox-fmt-pulse xclip desktop-file-utils
  libxml2-utils libfaketime
  pipewire pipewire-pulse wireplumber pipewire-bin libspa-0.2-modules
  dpkg-dev file lintian appstream appstream-compose python3-yaml
  at-spi2-core dbus-daemon dbus-bin python3-pyatspi
  msitools wixl liblnk-utils
  qemu-system-x86 mmdebstrap e2fsprogs
  linux-perf
)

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

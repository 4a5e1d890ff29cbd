#!/usr/bin/env bash
# Installs the Debian packages a command needs, and nothing when they are all
# present already. Every name is the same on Debian 12 and Debian 13.
#
#   install-deps.sh run    what `make build` and `make run` need: the compiler,
#                          CMake, Qt 6, SDL2 and libpulse to build the Linux
#                          program (the `program` preset, without the tests),
#                          windres and the Windows headers (it compiles the
#                          resource script that the program embeds; the
#                          build's own gcc preprocesses it, no cross compiler),
#                          qt6-wayland to run it as a native Wayland client on
#                          a Wayland session, and the headless demo of
#                          tools/run.sh: Xvfb, xdpyinfo, xdotool, PulseAudio
#                          and its pactl/parec, sox, ImageMagick's import
#   install-deps.sh test   the run set and what `make test`, `make package`
#                          and `make screenshots` add: the test libraries,
#                          clang and its sanitizer runtime, clang-format 19,
#                          the MinGW compilers and wine, PipeWire, AT-SPI, the
#                          packaging tools, the emulated machine, perf, time
set -euo pipefail

run_packages=(
  build-essential cmake ninja-build pkg-config
  binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  qt6-base-dev libsdl2-dev libpulse-dev fonts-dejavu-core qt6-wayland
  xvfb x11-utils xdotool imagemagick pulseaudio pulseaudio-utils sox
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  # libclang-rt-dev is the sanitizer and libFuzzer runtime of the default
  # clang on both releases (a versioned name such as libclang-rt-14-dev is
  # not).
  clang clang-format-19 libclang-rt-dev
  binutils-mingw-w64-i686 g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 fonts-wine
  alsa-utils libsox-fmt-pulse xclip desktop-file-utils
  libxml2-utils libfaketime
  pipewire pipewire-pulse wireplumber pipewire-bin libspa-0.2-modules
  # a headless Wayland compositor, for the program as a native Wayland client
  weston
  dpkg-dev file lintian appstream appstream-compose python3-yaml
  at-spi2-core dbus-daemon dbus-bin python3-pyatspi
  msitools wixl liblnk-utils
  qemu-system-x86 mmdebstrap e2fsprogs
  linux-perf
  # /usr/bin/time -v, the peak memory of tests/perf (which the reliability
  # suite runs); a minimal system lacks it.
  time
)

case "${1:-}" in
run) packages=("${run_packages[@]}") ;;
test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
*)
  echo "usage: install-deps.sh run|test" >&2
  exit 2
  ;;
esac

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

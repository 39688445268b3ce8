#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the project needs.
# Does nothing when all of them are installed already; uses sudo when not run as root.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config ccache
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 mingw-w64-tools
  # Linux program
  qt6-base-dev libusb-1.0-0-dev libudev-dev libx11-dev
  qt6-translations-l10n
  # tests
  libgtest-dev libgmock-dev libbenchmark-dev umockdev libumockdev-dev
  wine wine64 xvfb xauth xdotool trayer x11-utils dbus-x11 dbus-daemon imagemagick python3-pil
  fonts-noto-cjk
  fonts-ipafont-gothic
  # the Debian package and the installation tests
  dpkg-dev file desktop-file-utils poppler-utils
  # formatting
  clang-format
)

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "deps: installing ${missing[*]}"
SUDO=()
if [[ $(id -u) -ne 0 ]]; then
  SUDO=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q "${missing[@]}"

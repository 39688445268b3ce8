#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the project need, by group:
#
#   bash scripts/deps.sh [GROUP...]     GROUP: build linux windows test format (default: all)
#
# scripts/run.sh asks for build and linux only; scripts/test.sh for everything.
# Does nothing when all of them are installed already; uses sudo when not run as root.
set -euo pipefail

declare -A GROUPS_OF
# Tools to configure and compile, and Python for the manual pages made from the docs.
GROUPS_OF[build]="cmake ninja-build g++ pkg-config ccache python3"
# The Linux program: its libraries (libxtst: switches as keys through the X test extension),
# Qt's own translations (the standard buttons), Qt's Wayland platform plugin, and the Japanese
# fonts it shows its texts in (the manual's build embeds one).
GROUPS_OF[linux]="qt6-base-dev libusb-1.0-0-dev libudev-dev libx11-dev libxcb1-dev libxtst-dev
  qt6-translations-l10n qt6-wayland
  fonts-noto-cjk fonts-ipafont-gothic"
# The Windows programs, cross-compiled, and their installers (makensis).
GROUPS_OF[windows]="g++-mingw-w64-x86-64 g++-mingw-w64-i686 mingw-w64-tools nsis"
# Tests: GoogleTest, the emulated device, Wine, an X server with a tray host and input, the
# artwork script, the Debian package and the installation checks, the Windows installers'
# contents (7z), libFuzzer (clang) for the fuzz targets, setpriv (util-linux) for the tests
# that drop root's file-permission override or run as another user, a password database of
# the test's own (nss_wrapper) for the set-up tests that run it for a user with a home of their
# making, an accessibility bus with a Python client (at-spi2-core, pyatspi) for the
# screen-reader test, and a headless Wayland compositor (sway, read through its IPC with
# Python's json module), and what a distribution checks a package with (lintian, appstreamcli,
# man).
GROUPS_OF[test]="libgtest-dev libgmock-dev libbenchmark-dev umockdev libumockdev-dev
  wine wine64 xvfb xauth xdotool trayer x11-utils dbus-x11 dbus-daemon imagemagick python3-pil
  dpkg-dev file desktop-file-utils poppler-utils libglib2.0-bin p7zip-full
  clang libclang-rt-14-dev util-linux libnss-wrapper
  at-spi2-core python3-pyatspi sway python3
  lintian appstream man-db"
# Formatting.
GROUPS_OF[format]="clang-format"

wanted=("$@")
if ((${#wanted[@]} == 0)); then
  wanted=(build linux windows test format)
fi
PACKAGES=()
for group in "${wanted[@]}"; do
  if [[ -z ${GROUPS_OF[$group]+set} ]]; then
    echo "deps: unknown group '$group' (build linux windows test format)" >&2
    exit 2
  fi
  read -r -a list <<<"$(echo ${GROUPS_OF[$group]})"
  PACKAGES+=("${list[@]}")
done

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

#!/usr/bin/env bash
# Checks the include directions of CONTRIBUTING.md ("Layout and include directions"): the
# portable folders reach the system only through platform/*.h, the interfaces include none
# of the folders above them, and app/'s headers take only the kernel's own records. Prints
# each include that goes the wrong way; exits non-zero when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# The plain records that app/RuntimeState.h holds: they include nothing but platform/*.h and
# app/SwitchBits.h, so that the kernel may include them without reaching up.
RECORDS='^(app/SwitchBits\.h|app/Resources\.h|device/DeviceLink\.h|device/DeviceLog\.h|publish/SharedBlockState\.h)$'
# Headers of a system or a framework, which only the adapters include.
SYSTEM='^<(windows|shellapi|setupapi|winusb|dbt|unistd|fcntl|pthread|poll|dlfcn|libusb|libudev)[^>]*>$|^<(sys|X11|xcb|dbus|linux)/|^<Q[A-Za-z]*>$'

status=0
complain() {
  echo "$1: includes $2 ($3)"
  status=1
}

while IFS= read -r file; do
  while IFS= read -r target; do
    quoted=${target#\"}
    quoted=${quoted%\"}
    case $file in
      platform/*/*) ;;  # adapters: anything
      platform/*)
        if [[ $target == \"* && ! $quoted =~ ^platform/[A-Za-z]+\.h$ ]]; then
          complain "$file" "$target" "an interface includes only other interfaces"
        fi
        ;;
      app/* | device/* | publish/* | ui/*)
        if [[ $target =~ $SYSTEM ]]; then
          complain "$file" "$target" "the portable code reaches the system through platform/*.h"
        elif [[ $quoted == platform/*/* ]]; then
          complain "$file" "$target" "the portable code never includes an adapter"
        elif [[ $file =~ $RECORDS && $target == \"* && ! $quoted =~ ^platform/[A-Za-z]+\.h$ &&
          $quoted != app/SwitchBits.h ]]; then
          complain "$file" "$target" "a record of the kernel includes only interfaces"
        elif [[ $file == app/*.h && $target == \"* && $quoted != app/* &&
          ! $quoted =~ ^platform/[A-Za-z]+\.h$ && ! $quoted =~ $RECORDS ]]; then
          complain "$file" "$target" "the kernel's headers include only the kernel and its records"
        fi
        ;;
    esac
  done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+([<"][^>"]+[>"]).*/\1/p' "$file")
done < <(git ls-files 'app/*' 'device/*' 'publish/*' 'ui/*' 'platform/*.h' | grep -E '\.(h|cpp)$')

exit "$status"

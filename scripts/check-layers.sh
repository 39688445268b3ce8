#!/usr/bin/env bash
# Checks the include directions of CONTRIBUTING.md ("Layout and include directions"): the
# portable folders reach the system only through platform/*.h, and each includes only the
# folders below it: platform/*.h < app/ < publish/ < device/ < ui/ and input/ (one rank). Prints
# each include that goes the wrong way; exits non-zero when there is one. Then the adapters' own
# directions (see below the first loop).
set -euo pipefail
cd "$(dirname "$0")/.."

# Headers of a system or a framework, which only the adapters include.
SYSTEM='^<(windows|shellapi|setupapi|winusb|dbt|unistd|fcntl|pthread|poll|dlfcn|libusb|libudev)[^>]*>$|^<(sys|X11|xcb|dbus|linux)/|^<Q[A-Za-z]*>$'

# The rank of a portable file or include, from the bottom up; empty for anything else.
rank() {
  case $1 in
    platform/*/*) ;;
    platform/*.h) echo 0 ;;
    app/*) echo 1 ;;
    publish/*) echo 2 ;;
    device/*) echo 3 ;;
    ui/* | input/*) echo 4 ;;
  esac
}

status=0
complain() {
  echo "$1: includes $2 ($3)"
  status=1
}

while IFS= read -r file; do
  own=$(rank "$file")
  [[ -n $own ]] || continue  # an adapter (git's platform/*.h takes the subfolders too)
  while IFS= read -r target; do
    if [[ $target =~ $SYSTEM ]]; then
      complain "$file" "$target" "the portable code reaches the system through platform/*.h"
      continue
    fi
    [[ $target == \"* ]] || continue  # the standard library
    quoted=${target#\"}
    quoted=${quoted%\"}
    if [[ $quoted == platform/*/* ]]; then
      complain "$file" "$target" "the portable code never includes an adapter"
      continue
    fi
    theirs=$(rank "$quoted")
    if [[ -z $theirs ]]; then
      complain "$file" "$target" "the portable code includes only the portable folders"
    elif ((theirs > own)); then
      case $own in
        0) why="an interface includes only other interfaces" ;;
        1) why="app/ includes only app/ and the interfaces" ;;
        *) why="the logic includes only folders below it: ui/ and input/, device/, publish/, app/" ;;
      esac
      complain "$file" "$target" "$why"
    fi
  done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+([<"][^>"]+[>"]).*/\1/p' "$file")
done < <(git ls-files 'app/*' 'publish/*' 'device/*' 'ui/*' 'input/*' 'platform/*.h' | grep -E '\.(h|cpp)$')

# The adapters. platform/linux/ and platform/win32/ never include each other. Under
# platform/linux/, system/ holds the helpers that every subsystem may use and includes no other
# subsystem; each subsystem folder (usb/, x11/, ui/, dbus/, and any new one) stands on system/
# alone, so that a change to one subsystem never reaches into another; setup/ (the one-shot
# commands) may use the subsystems as well; Services.cpp and entry/ put everything together,
# and nothing else includes entry/.
subsystem() {
  local rest=${1#platform/linux/}
  [[ $rest == */* ]] && echo "${rest%%/*}" || echo ""
}
while IFS= read -r file; do
  case $file in
    platform/linux/*) other=platform/win32/ own=$(subsystem "$file") ;;
    *) other=platform/linux/ own="" ;;
  esac
  while IFS= read -r quoted; do
    if [[ $quoted == "$other"* ]]; then
      complain "$file" "\"$quoted\"" "an adapter never includes the other system's adapters"
      continue
    fi
    [[ $file == platform/linux/* && $quoted == platform/linux/*/* ]] || continue
    theirs=$(subsystem "$quoted")
    [[ $theirs == "$own" || -z $own || $own == entry ]] && continue
    if [[ $theirs == entry ]]; then
      complain "$file" "\"$quoted\"" "only entry/ includes entry/"
    elif [[ $own == system ]]; then
      complain "$file" "\"$quoted\"" "system/ includes no other subsystem"
    elif [[ $own != setup && $theirs != system ]]; then
      complain "$file" "\"$quoted\"" "a subsystem includes only system/ besides itself"
    fi
  done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1/p' "$file")
done < <(git ls-files 'platform/linux/*' 'platform/win32/*' | grep -E '\.(h|cpp)$')

exit "$status"

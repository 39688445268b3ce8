#!/usr/bin/env bash
# A freshly made Wine prefix that the installer tests copy, each into a prefix of its own:
# making one (wineboot) takes far longer than copying it.
#
#   wine-prefix.sh boot DIR     makes DIR a new prefix; DIR/.booted marks it complete
#   wine-prefix.sh remove DIR
#
# Made with the environment that the tests run their programs with, and never run in itself.
set -euo pipefail
dir=${2:?usage: $0 boot|remove DIR}
loader=/usr/lib/wine/wine64
if [[ ! -x $loader ]]; then loader=$(command -v wine64 || command -v wine || true); fi
case $1 in
  boot)
    rm -rf "$dir"
    if [[ -z $loader ]]; then
      echo "Wine is not installed: no prefix"
      exit 0
    fi
    mkdir -p "$dir"
    export WINEPREFIX=$dir WINEDEBUG=-all LC_ALL=C.UTF-8
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    # Nothing that stays may hold the caller's output open (CTest waits for it to close).
    if ! "$loader" wineboot -i </dev/null >"$dir.log" 2>&1; then
      cat "$dir.log"
      exit 1
    fi
    server=$(dirname "$loader")/wineserver
    if [[ ! -x $server ]]; then server=wineserver; fi
    "$server" -w
    touch "$dir/.booted"
    echo "Wine prefix made in $dir"
    ;;
  remove) rm -rf "$dir" "$dir.log" ;;
  *)
    echo "usage: $0 boot|remove DIR" >&2
    exit 2
    ;;
esac

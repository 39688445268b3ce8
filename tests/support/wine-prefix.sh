#!/usr/bin/env bash
# The build's booted Wine prefix, made once (wineboot takes far longer than a copy) and kept from
# run to run; the CTest fixture WinePrefix makes it. The Wine session copies it once into the
# prefix that its tests run in (test-session.sh), and the installer tests copy it, each into a
# fresh prefix of its own.
#
#   wine-prefix.sh boot DIR     makes DIR a new prefix unless DIR/.booted marks it complete
#
# Made with the environment that the tests run their programs with, and never run in itself.
set -euo pipefail
dir=${2:?usage: $0 boot DIR}
loader=/usr/lib/wine/wine64
if [[ ! -x $loader ]]; then loader=$(command -v wine64 || command -v wine || true); fi
case $1 in
  boot)
    if [[ -f $dir/.booted ]]; then
      echo "Wine prefix in $dir, booted before"
      exit 0
    fi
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
  *)
    echo "usage: $0 boot DIR" >&2
    exit 2
    ;;
esac

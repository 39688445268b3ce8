#!/usr/bin/env bash
# The environment that a build folder's tests run in, started and ended by the CTest fixtures
# of tests/CMakeLists.txt, so that `ctest` needs nothing of its caller's environment:
#
#   test-session.sh start DIR           an Xvfb of the session's own, a private runtime folder
#                                       (DIR/runtime) and DIR/env, which test-env.sh reads
#   test-session.sh start DIR PREFIX BOOTED
#                                       the same for the tests under Wine: PREFIX (a copy of
#                                       BOOTED, the prefix of wine-prefix.sh, when it has none)
#                                       and a Wine session in it (wine-session.sh)
#   test-session.sh stop DIR            ends what start began and removes DIR
#
# The display is the first free one from $KSW_XVFB_DISPLAY (97 when not set); KSW_USE_DISPLAY=1
# keeps the caller's $DISPLAY instead. Every process that stays must not hold the caller's
# output open: CTest waits for it to close.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=${2:?usage: $0 start DIR [PREFIX] | stop DIR}

stop() {
  if [[ -f $dir/env ]]; then
    # shellcheck disable=SC1091
    source "$dir/env"
    if [[ -n ${WINEPREFIX:-} ]]; then bash "$here/wine-session.sh" stop || true; fi
  fi
  if [[ -f $dir/xvfb.pid ]]; then
    pid=$(cat "$dir/xvfb.pid")
    kill "$pid" 2>/dev/null || true
    # Not a child of this shell: wait until it is gone, so that its display is free again.
    for _ in $(seq 50); do
      if ! kill -0 "$pid" 2>/dev/null; then break; fi
      sleep 0.1
    done
  fi
  rm -rf "$dir"
}

start_xvfb() {
  local number=${KSW_XVFB_DISPLAY:-97}
  # Other build folders (and other users' runs) start displays too: a number taken between the
  # look and the start makes this Xvfb exit, and the next number is tried.
  for _ in $(seq 50); do
    while [[ -e /tmp/.X$number-lock || -e /tmp/.X11-unix/X$number ]]; do
      number=$((number + 1))
    done
    # -noreset: a connection made while the server resets after its last client left would fail.
    # -displayfd: this server writes its number there once it is ready (a server of another
    # session that took the number would answer xdpyinfo too).
    : >"$dir/xvfb.ready"
    setsid Xvfb ":$number" -noreset -nolisten tcp -screen 0 1280x1024x24 -displayfd 3 \
      </dev/null >"$dir/xvfb.log" 2>&1 3>"$dir/xvfb.ready" &
    local pid=$!
    echo "$pid" >"$dir/xvfb.pid"
    for _ in $(seq 100); do
      if [[ -s $dir/xvfb.ready ]] && kill -0 "$pid" 2>/dev/null; then
        echo "export DISPLAY=:$number" >>"$dir/env"
        echo "Xvfb on :$number"
        return 0
      fi
      if ! kill -0 "$pid" 2>/dev/null; then break; fi
      sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    rm -f "$dir/xvfb.pid"
    number=$((number + 1))
  done
  cat "$dir/xvfb.log"
  echo "no Xvfb could be started" >&2
  return 1
}

case $1 in
  start)
    (stop)
    # A start that fails leaves nothing running.
    trap '(stop)' ERR
    mkdir -p "$dir/runtime"
    chmod 0700 "$dir/runtime"
    : >"$dir/env"
    if [[ ${KSW_USE_DISPLAY:-0} == 1 && -n ${DISPLAY:-} ]]; then
      echo "export DISPLAY=$DISPLAY" >>"$dir/env"
      echo "the caller's display $DISPLAY"
    else
      start_xvfb
    fi
    echo "export KSW_TEST_RUNTIME_ROOT=$dir/runtime" >>"$dir/env"
    if [[ -n ${3:-} ]]; then
      prefix=$3
      booted=${4:?usage: $0 start DIR PREFIX BOOTED_PREFIX}
      if [[ ! -f $prefix/system.reg ]]; then
        rm -rf "$prefix"
        cp -a "$booted" "$prefix"
        rm -f "$prefix/.booted"
      fi
      {
        echo "export WINEPREFIX=$prefix"
        # No downloads of the .NET and browser add-ons: there is nothing to fetch them from, and
        # the programs need neither.
        echo "export WINEDLLOVERRIDES=mscoree,mshtml="
        # The installer tests copy the booted prefix, never run in, into prefixes of their own.
        echo "export KSW_INSTALLER_PREFIX_TEMPLATE=$booted"
        echo "export KSW_WINE_SESSION=1"
      } >>"$dir/env"
      # shellcheck disable=SC1091
      source "$dir/env"
      bash "$here/wine-session.sh" start
    fi
    echo "test session in $dir"
    ;;
  stop) stop ;;
  *)
    echo "usage: $0 start DIR [PREFIX] | stop DIR" >&2
    exit 2
    ;;
esac

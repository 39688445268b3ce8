#!/usr/bin/env bash
# Runs one test program (the arguments) in its test session (test-session.sh): the session's
# display and Wine prefix, and a runtime folder of the test's own, so that tests which use the
# runtime folder's names (the shared block, the instance lock) can run side by side. CTest runs
# every test program of tests/ through it (tests/CMakeLists.txt), the listing of a program's
# tests too, when no session needs to run.
#
#   test-env.sh NATIVE_SESSION_DIR WINE_SESSION_DIR PROGRAM [ARGUMENT...]
#
# A test that runs under Wine has KSW_WINE_SESSION=1 set and gets the second session.
set -euo pipefail
session=$1
if [[ ${KSW_WINE_SESSION:-0} == 1 ]]; then session=$2; fi
shift 2
# The desktop's own session must not leak into the tests: they start the buses they need.
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
if [[ -f $session/env ]]; then
  # shellcheck disable=SC1091
  source "$session/env"
  # Left to test-session.sh stop, which removes the whole session.
  XDG_RUNTIME_DIR=$(mktemp -d "$KSW_TEST_RUNTIME_ROOT/test-XXXXXX")
  export XDG_RUNTIME_DIR
fi
exec "$@"

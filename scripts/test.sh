#!/usr/bin/env bash
# Installs what is needed, builds the targets and runs the tests: natively, and the Windows
# programs under Wine.
#
#   bash scripts/test.sh                 everything (what CI runs)
#   bash scripts/test.sh qtui shell      only these groups, and only the builds they need
#   bash scripts/test.sh 'Tray.*Menu'    anything else is a CTest name pattern (ctest -R)
#
# Groups: format (clang-format and the include directions, no build), tsan (unit and USB
# adapter tests under ThreadSanitizer), asan (unit and USB tests under AddressSanitizer and UBSan), fuzz (each
# fuzz target briefly), and one per folder of tests/ (unit, usb, input, publish, shell, qtui,
# desktop, winui, device-wine, arrival-wine, cli, install, installer, dbus), which is also the
# folder's CTest label. The groups that run Windows programs under Wine build build/win64 first, and
# `installer` (or a pattern that selects an installer test) its x86_64 installers.
#
#   build/win64  Windows x86_64 (mingw-w64), with the Windows test programs
#   build/win32  Windows i686 (mingw-w64): compiled and linked only, it cannot run here
#   build/win*/installers  the Windows installers, one per product and processor (i686: whole
#                run only)
#   build/linux  native, with the tests and benchmarks; runs build/win64's programs under Wine
#   build/tsan   native unit and USB adapter tests under ThreadSanitizer
#   build/asan   native unit and USB tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   build/fuzz   libFuzzer targets (clang), each run for a short fixed number of inputs
#
# Starts its own Xvfb (first free display from :97, or from KSW_XVFB_DISPLAY; KSW_USE_DISPLAY=1
# keeps the current DISPLAY instead) and its own Wine prefix in build/wineprefix. CI=1 or
# KSW_WERROR=1 turns warnings into errors. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=$(nproc)
if ((JOBS > 2)); then JOBS=2; fi

bash scripts/deps.sh

step() { printf '\n=== %s\n' "$*"; }

# --- what to run ----------------------------------------------------------------------------
# Test folders that drive the Windows programs under Wine, and so need build/win64.
WINE_GROUPS=" winui device-wine arrival-wine input-wine publish installer "
# The others: the unit tests and every folder of tests/ with a CMakeLists.txt (its label).
LINUX_GROUPS=" unit "
for list in tests/*/CMakeLists.txt; do
  folder=${list%/CMakeLists.txt}
  # (tests/support holds the rig's libraries, no tests.)
  if [[ $folder != tests/support ]]; then LINUX_GROUPS+="${folder#tests/} "; fi
done
ALL=0
FORMAT=0
TSAN=0
ASAN=0
FUZZ=0
LABELS=()
PATTERNS=()
if (($# == 0)); then ALL=1; fi
for arg in "$@"; do
  case $arg in
    all) ALL=1 ;;
    format) FORMAT=1 ;;
    tsan) TSAN=1 ;;
    asan) ASAN=1 ;;
    fuzz) FUZZ=1 ;;
    *)
      if [[ $LINUX_GROUPS == *" $arg "* ]]; then
        LABELS+=("$arg")
      else
        PATTERNS+=("$arg")
      fi
      ;;
  esac
done
if ((ALL)); then FORMAT=1 TSAN=1 ASAN=1 FUZZ=1; fi
NEED_LINUX=$((ALL || ${#LABELS[@]} || ${#PATTERNS[@]}))
NEED_WIN64=$((ALL || ${#PATTERNS[@]}))
for label in "${LABELS[@]}"; do
  if [[ $WINE_GROUPS == *" $label "* ]]; then NEED_WIN64=1; fi
done
WERROR=OFF
if [[ -n ${CI:-} || ${KSW_WERROR:-0} == 1 ]]; then WERROR=ON; fi

# --- builds -------------------------------------------------------------------------------
# A compiler cache, when one is installed, makes repeated and parallel builds cheap.
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -Wno-dev "${LAUNCHER[@]}" -DKSW_WERROR="$WERROR" "$@" \
    >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
}
mkdir -p build
status=0

if ((FORMAT)); then
  step "format: clang-format"
  # Checked before anything is built: a formatting slip fails fast.
  if ! git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror; then
    echo "format FAILED: run clang-format -i on the files above"
    status=1
  fi
  step "format: include directions"
  if ! bash scripts/check-layers.sh; then
    echo "include directions FAILED: see CONTRIBUTING.md, Layout and include directions"
    status=1
  fi
fi

if ((NEED_WIN64)); then
  step "build: Windows x86_64"
  configure build/win64 -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-x86_64.cmake" \
    -DBUILD_TESTING=ON
  cmake --build build/win64 -j "$JOBS"
fi

if ((ALL)); then
  step "build: Windows i686 (compile and link only)"
  configure build/win32 -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-i686.cmake" \
    -DBUILD_TESTING=OFF
  cmake --build build/win32 -j "$JOBS"
fi

if ((NEED_LINUX)); then
  step "build: native Linux"
  configure build/linux -DBUILD_TESTING=ON -DKSW_BENCHMARKS=ON \
    -DKSW_WINE_BIN_DIR="$ROOT/build/win64/bin"
  cmake --build build/linux -j "$JOBS"
fi

# The installer tests need the installers: a whole run, the group, or a pattern that selects
# one of its tests (asked of CTest once the Linux build has discovered them).
NEED_INSTALLERS=$ALL
for label in "${LABELS[@]}"; do
  if [[ $label == installer ]]; then NEED_INSTALLERS=1; fi
done
for pattern in "${PATTERNS[@]}"; do
  # (grep -q could end ctest early, and pipefail would take that for a miss.)
  if (cd build/linux && ctest -N -L '^installer$' -R "$pattern" | grep '^ *Test *#' >/dev/null)
  then
    NEED_INSTALLERS=1
  fi
done
if ((NEED_INSTALLERS)); then
  step "build: Windows installers"
  # After the Linux build, which makes the user manual that the Dravmino installers ship.
  manual="$ROOT/build/linux/bin/ユーザーズマニュアル.pdf"
  if [[ ! -f $manual ]]; then
    echo "no user manual in build/linux/bin: the Dravmino installers are built without it"
    manual=""
  fi
  # The i686 tree is built in a whole run only.
  installer_dirs=(build/win64)
  if ((ALL)); then installer_dirs+=(build/win32); fi
  for dir in "${installer_dirs[@]}"; do
    configure "$dir" -DKSW_NSIS_MANUAL_PDF="$manual"
    cmake --build "$dir" --target installers
  done
  if ((ALL)); then
    for installer in build/win32/installers/*-setup.exe; do
      echo "contents of $installer:"
      7z l -ba "$installer"
    done
  fi
fi

# The libusb adapter's tests read through the real transfer path on threads of their own.
TSAN_TESTS=(unit_tests usb_adapter_tests)
if ((TSAN)); then
  step "build: native unit and USB adapter tests under ThreadSanitizer"
  configure build/tsan -DBUILD_TESTING=ON -DKSW_SANITIZE=thread
  cmake --build build/tsan -j "$JOBS" --target "${TSAN_TESTS[@]}"
fi

ASAN_TESTS=(unit_tests usb_descriptor_tests usb_adapter_tests usb_e2e_tests uinput_tests)
if ((ASAN)); then
  step "build: native unit and USB tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  configure build/asan -DBUILD_TESTING=ON -DKSW_SANITIZE=address,undefined
  cmake --build build/asan -j "$JOBS" --target "${ASAN_TESTS[@]}"
fi

if ((!NEED_LINUX && !TSAN && !ASAN && !FUZZ)); then
  exit "$status"
fi

# --- environment of the tests ---------------------------------------------------------------
XVFB_PID=""
PRIVATE_RUNTIME_DIR=""
cleanup() {
  if [[ -n ${WINEPREFIX:-} ]]; then
    WINEDEBUG=-all wineserver -k >/dev/null 2>&1 || true
  fi
  if [[ -n $XVFB_PID ]]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  fi
  if [[ -n $PRIVATE_RUNTIME_DIR ]]; then
    rm -rf "$PRIVATE_RUNTIME_DIR"
  fi
}
trap cleanup EXIT

if ((NEED_LINUX)) && [[ ${KSW_USE_DISPLAY:-0} != 1 ]]; then
  step "display: Xvfb"
  number=${KSW_XVFB_DISPLAY:-97}
  while [[ -e /tmp/.X$number-lock || -e /tmp/.X11-unix/X$number ]]; do
    number=$((number + 1))
  done
  # -noreset: a connection made while the server resets after its last client left would fail.
  Xvfb ":$number" -noreset -nolisten tcp -screen 0 1280x1024x24 >build/xvfb.log 2>&1 &
  XVFB_PID=$!
  export DISPLAY=":$number"
  for _ in $(seq 100); do
    if xdpyinfo >/dev/null 2>&1; then break; fi
    if ! kill -0 "$XVFB_PID" 2>/dev/null; then
      cat build/xvfb.log
      echo "Xvfb did not start" >&2
      exit 1
    fi
    sleep 0.1
  done
  xdpyinfo >/dev/null || { echo "Xvfb does not answer on $DISPLAY" >&2; exit 1; }
  echo "DISPLAY=$DISPLAY"
fi
unset WAYLAND_DISPLAY

if [[ -z ${XDG_RUNTIME_DIR:-} ]]; then
  PRIVATE_RUNTIME_DIR=$(mktemp -d /tmp/ksw-runtime-XXXXXX)
  chmod 0700 "$PRIVATE_RUNTIME_DIR"
  export XDG_RUNTIME_DIR=$PRIVATE_RUNTIME_DIR
fi

if ((NEED_WIN64)); then
  export WINEPREFIX="$ROOT/build/wineprefix"
  step "Wine prefix"
  # No downloads of the .NET and browser add-ons: there is nothing to fetch them from, and the
  # programs need neither.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  WINE64=/usr/lib/wine/wine64
  if [[ ! -x $WINE64 ]]; then WINE64=wine; fi
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    mkdir -p "$WINEPREFIX"
    WINEDEBUG=-all "$WINE64" wineboot -i >build/wineboot.log 2>&1 ||
      { cat build/wineboot.log; exit 1; }
  fi
  WINEDEBUG=-all wineserver -w
  echo "WINEPREFIX=$WINEPREFIX"
fi

# --- tests ----------------------------------------------------------------------------------
if ((TSAN)); then
  step "tests: native unit and USB adapter tests under ThreadSanitizer"
  for test in "${TSAN_TESTS[@]}"; do
    if ! TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/tests/usb/tsan-suppressions.txt" \
      "build/tsan/bin/$test" --gtest_brief=1; then
      echo "$test under ThreadSanitizer FAILED"
      status=1
    fi
  done
fi

if ((ASAN)); then
  step "tests: unit and USB tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  for test in "${ASAN_TESTS[@]}"; do
    if ! UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" "build/asan/bin/$test" --gtest_brief=1
    then
      echo "$test under AddressSanitizer and UndefinedBehaviorSanitizer FAILED"
      status=1
    fi
  done
fi

if ((FUZZ)); then
  step "fuzz: each target for a short fixed run (docs/fuzzing.md runs them longer)"
  if ! bash scripts/fuzz.sh; then
    status=1
  fi
fi

# End-to-end tests that share the global names are RUN_SERIAL; the rest run two at a time.
run_ctest() {
  step "tests: $* (ctest)"
  if ! (cd build/linux && ctest --output-on-failure -j "$JOBS" --timeout 300 "$@"); then
    status=1
  fi
}
if ((ALL)); then
  run_ctest
else
  for label in "${LABELS[@]}"; do run_ctest -L "^$label\$"; done
  for pattern in "${PATTERNS[@]}"; do run_ctest -R "$pattern"; done
fi

# Only in a whole run: a run of chosen groups is for quick answers.
if ((ALL)); then
  step "figures: the real program beside its baselines (quick run; figures, never pass or fail)"
  # docs/performance.md has the full run and what each figure means.
  if [[ -x build/linux/bin/program-benchmark ]]; then
    build/linux/bin/program-benchmark --quick || echo "program-benchmark did not finish"
    build/linux/bin/program-benchmark --soak 5 10000 || echo "soak benchmark did not finish"
  fi
  # Plug to first block with and without the arrival trigger, report to SwitchChanged; the full
  # run (200 cycles) is `build/linux/bin/arrival-benchmark` (docs/dbus-interface.md).
  if [[ -x build/linux/bin/arrival-benchmark ]]; then
    build/linux/bin/arrival-benchmark --quick || echo "arrival-benchmark did not finish"
  fi
fi
exit "$status"

#!/usr/bin/env bash
# Installs what is needed, builds the targets and runs the tests: natively, and the Windows
# programs under Wine.
#
#   bash scripts/test.sh                 everything (what CI runs)
#   bash scripts/test.sh qtui shell      only these groups, and only the builds they need
#   bash scripts/test.sh 'Tray.*Menu'    anything else is a CTest name pattern (ctest -R)
#
# Groups: format (clang-format and the include directions, no build), tsan (unit and USB
# adapter tests under ThreadSanitizer), asan (unit and USB tests under AddressSanitizer and
# UBSan), fuzz (each fuzz target briefly), and one per folder of tests/ (unit, usb, input,
# publish, shell, qtui, desktop, winui, device-wine, arrival-wine, input-wine, cli, install,
# installer, dbus), which is also the folder's CTest label. The groups that run Windows programs under Wine build build/win64 first, and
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
# The tests' displays, runtime folders and Wine prefix are CTest fixtures of the build folder
# (docs/testing.md): each Xvfb on the first free display from :97, or from KSW_XVFB_DISPLAY
# (KSW_USE_DISPLAY=1 keeps the current DISPLAY instead). CI=1 or KSW_WERROR=1 turns warnings
# into errors. Exits non-zero on any failure.
#
# Builds and tests run as many jobs at once as the machine has cores, but no more than one per
# 1.5 GiB of available memory (a test's compile under AddressSanitizer takes 0.9 GiB at its
# peak, and the linker more); KSW_JOBS=<n> sets the number instead. Each stage prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
if [[ -n ${KSW_JOBS:-} ]]; then
  JOBS=$KSW_JOBS
else
  JOBS=$(nproc)
  available_kib=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
  by_memory=$((available_kib / (3 * 1024 * 1024 / 2)))
  if ((by_memory < 1)); then by_memory=1; fi
  if ((by_memory < JOBS)); then JOBS=$by_memory; fi
fi

STARTED=$SECONDS
STAGE=""
STAGE_STARTED=$SECONDS
# Ends the stage before (with its time) and begins the next.
step() {
  if [[ -n $STAGE ]]; then
    printf '=== %s: %d s\n' "$STAGE" $((SECONDS - STAGE_STARTED))
  fi
  STAGE=$*
  STAGE_STARTED=$SECONDS
  if [[ -n $STAGE ]]; then printf '\n=== %s (%d jobs)\n' "$STAGE" "$JOBS"; fi
}
step "install: scripts/deps.sh"
bash scripts/deps.sh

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
  step ""
  printf '=== whole run: %d s\n' $((SECONDS - STARTED))
  exit "$status"
fi

# --- tests ----------------------------------------------------------------------------------
# What runs outside CTest (the sanitizer trees' programs, whole: one process each is cheaper
# than one per test; the benchmarks) runs in a test session of its own, as CTest would run it.
SESSIONS=()
cleanup() {
  for dir in "${SESSIONS[@]}"; do bash tests/support/test-session.sh stop "$dir" || true; done
}
trap cleanup EXIT
in_session() {
  local session=$ROOT/$1/test-session/script
  shift
  if [[ ! -f $session/env ]]; then
    SESSIONS+=("$session")
    bash tests/support/test-session.sh start "$session" >/dev/null
  fi
  bash tests/support/test-env.sh "$session" "$session" "$@"
}
run_sanitized() {
  local tree=$1 what=$2 options=$3
  shift 3
  for test in "$@"; do
    if ! in_session "$tree" env "$options" "$tree/bin/$test" --gtest_brief=1; then
      echo "$test under $what FAILED"
      status=1
    fi
  done
}
if ((TSAN)); then
  step "tests: native unit and USB adapter tests under ThreadSanitizer"
  run_sanitized build/tsan ThreadSanitizer \
    "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/tests/usb/tsan-suppressions.txt" \
    "${TSAN_TESTS[@]}"
fi

if ((ASAN)); then
  step "tests: unit and USB tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  run_sanitized build/asan "AddressSanitizer and UndefinedBehaviorSanitizer" \
    "UBSAN_OPTIONS=halt_on_error=1 print_stacktrace=1" "${ASAN_TESTS[@]}"
fi

if ((FUZZ)); then
  step "fuzz: each target for a short fixed run (docs/fuzzing.md runs them longer)"
  if ! KSW_JOBS=$JOBS bash scripts/fuzz.sh; then
    status=1
  fi
fi

# CTest starts the displays, runtime folders and Wine session itself (tests/CMakeLists.txt).
# The tests that share a display as a whole, or the Wine session, hold a lock and run one at a
# time; the rest run beside them.
run_ctest() {
  step "tests: ${*:-all} (ctest)"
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
    in_session build/linux build/linux/bin/program-benchmark --quick ||
      echo "program-benchmark did not finish"
    in_session build/linux build/linux/bin/program-benchmark --soak 5 10000 ||
      echo "soak benchmark did not finish"
  fi
  # Plug to first block with and without the arrival trigger, report to SwitchChanged; the full
  # run (200 cycles) is `build/linux/bin/arrival-benchmark` (docs/dbus-interface.md).
  if [[ -x build/linux/bin/arrival-benchmark ]]; then
    in_session build/linux build/linux/bin/arrival-benchmark --quick ||
      echo "arrival-benchmark did not finish"
  fi
fi
step ""
printf '=== whole run: %d s\n' $((SECONDS - STARTED))
exit "$status"

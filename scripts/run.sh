#!/usr/bin/env bash
# Installs what building and running the Linux program needs, builds it and starts it
# (Korvelanix; `bash scripts/run.sh dravmino` starts Dravmino). Further arguments go to the
# program, e.g. `bash scripts/run.sh korvelanix --show`.
set -euo pipefail
cd "$(dirname "$0")/.."

product=korvelanix
if [[ ${1:-} == korvelanix || ${1:-} == dravmino ]]; then
  product=$1
  shift
fi

bash scripts/deps.sh build linux
# The same build folder as scripts/test.sh, so neither undoes the other's work.
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Tests and benchmarks need the test packages; without them this build leaves them out.
TESTING=()
if ! dpkg-query -W -f='${Status}' libgtest-dev 2>/dev/null | grep -q "install ok installed"; then
  TESTING=(-DBUILD_TESTING=OFF)
fi
cmake -S . -B build/linux -G Ninja -Wno-dev "${LAUNCHER[@]}" "${TESTING[@]}"
cmake --build build/linux -j "$(nproc)" --target korvelanix manual
exec "build/linux/bin/$product.exe" "$@"

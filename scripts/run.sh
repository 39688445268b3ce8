#!/usr/bin/env bash
# Installs what is needed, builds the native Linux program and starts it (Korvelanix).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
cmake --build build/linux -j "$(nproc)" --target korvelanix
exec build/linux/bin/korvelanix.exe

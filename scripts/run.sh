#!/usr/bin/env bash
# Installs what is needed, builds the native Linux program and starts it (Korvelanix).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
# The same build folder and settings as scripts/test.sh, so neither undoes the other's work.
cmake -S . -B build/linux -G Ninja
cmake --build build/linux -j "$(nproc)" --target korvelanix
exec build/linux/bin/korvelanix.exe

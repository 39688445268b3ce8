#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/, clang) and runs each over its seed corpus.
#
#   bash scripts/fuzz.sh                 a short fixed run of each target (the test script's)
#   bash scripts/fuzz.sh --runs 1000000  longer, a fixed number of inputs per target
#   bash scripts/fuzz.sh --time 600      for 600 s per target
#   bash scripts/fuzz.sh --time 600 report_path_fuzzer   one target only
#
# New inputs that reach new code are kept in build/fuzz/corpus/<target> (the seeds in
# fuzz/corpus stay as they are); a crash leaves its input in build/fuzz/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

limit=(-runs=2000)
if [[ ${1:-} == --runs ]]; then
  limit=(-runs="$2")
  shift 2
elif [[ ${1:-} == --time ]]; then
  limit=(-max_total_time="$2")
  shift 2
fi

mkdir -p build
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S fuzz -B build/fuzz -G Ninja -Wno-dev -DCMAKE_CXX_COMPILER=clang++ "${LAUNCHER[@]}" \
  >build/fuzz.configure.log 2>&1 || { cat build/fuzz.configure.log; exit 1; }
# As many compile jobs as the test script runs (KSW_JOBS), or one per core.
cmake --build build/fuzz -j "${KSW_JOBS:-$(nproc)}" >/dev/null

targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(bos_fuzzer msos20_set_fuzzer msos10_fuzzer guid_text_fuzzer report_path_fuzzer
           variant_fuzzer)
fi
for target in "${targets[@]}"; do
  seeds=fuzz/corpus/${target%_fuzzer}
  found=build/fuzz/corpus/$target
  mkdir -p "$found"
  printf '%s: ' "$target"
  if ! (cd build/fuzz && "./$target" "${limit[@]}" -max_len=4096 -print_final_stats=0 \
        "../../$found" "../../$seeds" >"$target.log" 2>&1); then
    echo FAILED
    tail -40 "build/fuzz/$target.log"
    exit 1
  fi
  grep -E '^Done [0-9]+ runs' "build/fuzz/$target.log" || echo done
done

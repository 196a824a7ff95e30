#!/usr/bin/env bash
# Builds the fuzzers with clang under the sanitizers and runs each for a while
# (FUZZ_SECONDS, default 20), from its seeds in tests/fuzz/seeds/ where it has some.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
fuzzers=()
for source in tests/fuzz/*_fuzz.cpp; do fuzzers+=("$(basename "$source" .cpp)"); done
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DMIRROX_SANITIZE=ON -DMIRROX_FUZZ=ON \
  -DMIRROX_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${fuzzers[@]}"
for fuzzer in "${fuzzers[@]}"; do
  echo "fuzzing: $fuzzer"
  corpus=()
  if [[ -d tests/fuzz/seeds/$fuzzer ]]; then
    # New inputs go to the build tree; the seeds stay as they are.
    mkdir -p "build-fuzz/corpus/$fuzzer"
    corpus=("build-fuzz/corpus/$fuzzer" "tests/fuzz/seeds/$fuzzer")
  fi
  "build-fuzz/$fuzzer" "${corpus[@]}" -max_total_time="${FUZZ_SECONDS:-20}" -print_final_stats=0 2>&1 |
    tail -n 2
  test "${PIPESTATUS[0]}" -eq 0
done

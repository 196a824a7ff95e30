#!/usr/bin/env bash
# Builds the fuzzers with clang under the sanitizers and runs each for a while
# (FUZZ_SECONDS, default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DMIRROX_SANITIZE=ON -DMIRROX_FUZZ=ON \
  -DMIRROX_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target command_line_fuzz recognise_fuzz image_medium_fuzz \
  key_decoder_fuzz
for fuzzer in command_line_fuzz recognise_fuzz image_medium_fuzz key_decoder_fuzz; do
  echo "fuzzing: $fuzzer"
  "build-fuzz/$fuzzer" -max_total_time="${FUZZ_SECONDS:-20}" -print_final_stats=0 2>&1 | tail -n 2
  test "${PIPESTATUS[0]}" -eq 0
done

#!/usr/bin/env bash
# Sets up, builds and runs every test. --sanitize builds with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=build
# The benchmarks are built too, so that they keep up with the code.
options=(-DMIRROX_TESTS=ON -DMIRROX_WERROR=ON -DMIRROX_BENCH=ON)
if [[ ${1:-} == --sanitize ]]; then
  build='build-sanitize'
  options+=(-DCMAKE_CXX_COMPILER=clang++ -DMIRROX_SANITIZE=ON)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
cmake -S . -B "$build" "${options[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" -j"$(nproc)" --output-on-failure --timeout 300

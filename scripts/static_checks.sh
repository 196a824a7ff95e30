#!/usr/bin/env bash
# The checks that need no test run: the formatting against .clang-format, the
# shell scripts under shellcheck, the program under clang-tidy (.clang-tidy
# names the checks), and the Release build free of warnings, where GCC's
# optimiser sees more than the debug build shows.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh clang-format clang-tidy shellcheck
jobs=$(($(nproc) < 8 ? $(nproc) : 8))

echo "static checks: formatting"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

echo "static checks: shell scripts"
# Scripts by name, and those without one that say what runs them.
mapfile -t scripts < <(git ls-files '*.sh' .ci/run tests/qemu/init)
shellcheck "${scripts[@]}"

echo "static checks: clang-tidy"
cmake -S . -B build-tidy -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DMIRROX_TESTS=OFF >/dev/null
git ls-files -z 'src/*.cpp' | xargs -0 -n 4 -P "$jobs" clang-tidy -p build-tidy --quiet

echo "static checks: the Release build"
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DMIRROX_WERROR=ON -DMIRROX_TESTS=ON \
  -DMIRROX_BENCH=ON >/dev/null
cmake --build build-release -j"$jobs"
echo "static checks: all passed"

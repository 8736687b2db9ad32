#!/usr/bin/env bash
# Builds and runs the whole suite twice: optimised, then with AddressSanitizer and
# UndefinedBehaviorSanitizer. Warnings are errors in both.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash tools/deps.sh

jobs=$(nproc)

run_build() {
  local name=$1
  shift
  local dir="build/$name"
  echo "=== $name build ==="
  cmake -S . -B "$dir" -G Ninja -DVANTREL_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}

run_build release -DCMAKE_BUILD_TYPE=Release
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:allocator_may_return_null=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run_build sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_SANITIZE=ON

# Fuzz targets over the readers of outside input, in a build of their own (clang, libFuzzer).
bash fuzz/run_fuzz.sh

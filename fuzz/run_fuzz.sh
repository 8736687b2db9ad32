#!/usr/bin/env bash
# Builds the fuzz targets with clang in build/fuzz and runs each over its seed corpus for a
# bounded number of inputs. A finding (crash, leak, sanitizer report, time-out) fails the run.
# Without clang the step is skipped with a notice. VANTREL_JOBS limits the build's parallel jobs, as
# in tools/run_tests.sh.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

runs=${VANTREL_FUZZ_RUNS:-200000}
seconds=${VANTREL_FUZZ_SECONDS:-60}

cc=$(command -v clang || true)
cxx=$(command -v clang++ || true)
if [ -z "$cc" ] || [ -z "$cxx" ]; then
  echo "=== fuzz: skipped, clang is not installed (Debian package clang) ==="
  exit 0
fi

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf '#include <cstddef>\n#include <cstdint>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' \
  >"$probe/probe.cpp"
if ! "$cxx" -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null; then
  echo "=== fuzz: skipped, clang cannot link libFuzzer here (Debian package libclang-rt-<version>-dev) ==="
  exit 0
fi

echo "=== fuzz build ==="
dir=build/fuzz
cmake -S fuzz -B "$dir" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
cmake --build "$dir" -j "${VANTREL_JOBS:-$(nproc)}"

shopt -s nullglob
targets=(fuzz/*_fuzz.cpp)
if [ ${#targets[@]} -eq 0 ]; then
  echo "=== fuzz: no targets ==="
  exit 0
fi

for src in "${targets[@]}"; do
  name=$(basename "$src" .cpp)
  corpus="fuzz/corpus/$name"
  # New inputs go to a scratch copy so that the checked-in seeds stay as they are.
  work="$dir/corpus/$name"
  rm -rf "$work"
  mkdir -p "$work" "$dir/findings/$name"
  if [ -d "$corpus" ]; then
    cp "$corpus"/* "$work"/ 2>/dev/null || true
  fi
  echo "=== fuzz: $name ==="
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$dir/$name" -runs="$runs" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$dir/findings/$name/" "$work"
done

#!/usr/bin/env bash
# The whole test command: builds and runs the suite optimised, then with AddressSanitizer and
# UndefinedBehaviorSanitizer, then the areas with threads under ThreadSanitizer, then the fuzz
# targets. Warnings are errors in every build. Every step runs even when an earlier one failed;
# the failures are listed at the end and the exit status is 1 when there was any.
#
#   VANTREL_JOBS     parallel build and test jobs (default: the number of processors)
#   VANTREL_STEPS    the steps to run, by name (default: all of release sanitize tsan fuzz)
set -uo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

jobs=${VANTREL_JOBS:-$(nproc)}
steps=${VANTREL_STEPS:-release sanitize tsan fuzz}

# The areas run under ThreadSanitizer: those that start threads of the broker. A new area with
# threads is added here by its label.
tsan_labels=(adapter broker mapping iiop usb e2e cf)

failures=()
started=$(date +%s)

# Runs one step (its name, then the command); a failure is noted and the run goes on.
step() {
  local name=$1
  shift
  local begin
  begin=$(date +%s)
  echo "=== $name ==="
  if "$@"; then
    echo "=== $name: passed in $(($(date +%s) - begin)) s ==="
    return 0
  fi
  echo "=== $name: FAILED after $(($(date +%s) - begin)) s ==="
  failures+=("$name")
  return 1
}

wanted() {
  [[ " $steps " == *" $1 "* ]]
}

configure_and_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DVANTREL_WERROR=ON "$@" && cmake --build "$dir" -j "$jobs"
}

run_suite() {
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300 "$@"
}

# Build, then its tests; tests of a build that failed are reported as not run.
build_and_test() {
  local name=$1 dir=$2
  shift 2
  local -a configure=() selection=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    configure+=("$1")
    shift
  done
  [ $# -gt 0 ] && shift
  selection=("$@")
  if step "$name build" configure_and_build "$dir" "${configure[@]}"; then
    step "$name tests" run_suite "$dir" "${selection[@]}"
  else
    failures+=("$name tests (not run: the build failed)")
  fi
}

step "dependencies" bash tools/deps.sh

if wanted release; then
  build_and_test release build/release -DCMAKE_BUILD_TYPE=Release
fi

if wanted sanitize; then
  export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:allocator_may_return_null=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  build_and_test sanitize build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_SANITIZE=ON
  unset ASAN_OPTIONS UBSAN_OPTIONS
fi

if wanted tsan; then
  # Any report ends the process with a failure, so the test fails.
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  label_expression="^($(
    IFS='|'
    echo "${tsan_labels[*]}"
  ))\$"
  build_and_test tsan build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_SANITIZE_THREAD=ON \
    -DVANTREL_BUILD_BENCH=OFF -- -L "$label_expression"
  unset TSAN_OPTIONS
fi

# Fuzz targets over the readers of outside input, in a build of their own (clang, libFuzzer).
if wanted fuzz; then
  step "fuzz" bash fuzz/run_fuzz.sh
fi

echo "=== whole run: $(($(date +%s) - started)) s ==="
if [ ${#failures[@]} -gt 0 ]; then
  echo "=== FAILED steps:"
  for f in "${failures[@]}"; do
    echo "  - $f"
  done
  exit 1
fi
echo "=== every step passed ==="

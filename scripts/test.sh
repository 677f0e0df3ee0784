#!/usr/bin/env bash
# Builds and runs every test: an optimised build, then the same tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, then the threading tests
# under ThreadSanitizer. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

run_suite() {
  local dir=$1 sanitize=$2 tests=$3
  echo "=== $dir (sanitize: ${sanitize:-none}) ==="
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DOSTREVAN_SANITIZE="$sanitize" -DOSTREVAN_PGO=off >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure -R "$tests")
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

run_suite build-release "" "."
run_suite build-asan "address,undefined" "."
if ls tests/threads/*.cpp >/dev/null 2>&1; then
  run_suite build-tsan "thread" "threads"
fi
echo "All test suites passed"

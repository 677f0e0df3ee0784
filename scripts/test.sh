#!/usr/bin/env bash
# Builds and runs every test: an optimised build, then the same tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, then the threading tests
# under ThreadSanitizer, all with warnings as errors; the bench signature of
# the optimised build must match the history. Exits non-zero on any failure.
# Usage: scripts/test.sh
source "$(dirname "$0")/usage.sh" "$@"
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

# Every protocol and threading test is a ctest entry and process of its own,
# every unit test suite one (see CMakeLists.txt), so that a failure names it;
# the entries run in parallel. The last argument picks entries by label.
run_suite() {
  local dir=$1 sanitize=$2 label=$3
  echo "=== $dir (sanitize: ${sanitize:-none}) ==="
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DOSTREVAN_SANITIZE="$sanitize" \
        -DOSTREVAN_WERROR=ON -DOSTREVAN_PGO=off >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure -j"$jobs" ${label:+-L "$label"})
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

run_suite build-release "" ""
bash scripts/check_bench.sh build-release/ostrevan
run_suite build-asan "address,undefined" ""
# A short protocol fuzz of the real binary; bench/protocol_fuzz.sh runs longer ones
bash bench/protocol_fuzz.sh 20 build-asan 2 1
if ls tests/threads/*.cpp >/dev/null 2>&1; then
  run_suite build-tsan "thread" threads
  bash bench/protocol_fuzz.sh 20 build-tsan 2 1
fi
echo "All test suites passed"

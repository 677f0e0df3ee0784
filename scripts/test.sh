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
jobs=${JOBS:-$(nproc)}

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

# === Every CPU target this host can run ===
# The native build above runs one of the network's vector paths; the others
# (portable, SSSE3 with SSE4.1 and POPCNT, AVX2, AVX-512 with VNNI) are
# built here as the engine and the network kernel tests only, each run, and
# each engine's bench must give the signature too.
cpu_runs() {
  local flags
  flags=" $(grep -m1 '^flags' /proc/cpuinfo 2>/dev/null | cut -d: -f2) "
  case $1 in
    x86-64) [[ $(uname -m) == x86_64 ]] ;;
    x86-64-sse41-popcnt) [[ $flags == *" ssse3 "* && $flags == *" sse4_1 "* && $flags == *" popcnt "* ]] ;;
    x86-64-avx2|x86-64-avx512)
      local f need=(avx2 bmi1 bmi2 fma movbe abm f16c)
      [[ $1 == x86-64-avx512 ]] && need+=(avx512f avx512bw avx512dq avx512vl avx512cd avx512_vnni)
      for f in "${need[@]}"; do [[ $flags == *" $f "* ]] || return 1; done ;;
  esac
}
for arch in x86-64 x86-64-sse41-popcnt x86-64-avx2 x86-64-avx512; do
  if ! cpu_runs "$arch"; then
    echo "=== $arch: this host cannot run it, not tested ==="
    continue
  fi
  echo "=== build-arch-$arch (network kernels and bench signature) ==="
  cmake -S . -B "build-arch-$arch" -DCMAKE_BUILD_TYPE=Release -DOSTREVAN_ARCH="$arch" \
        -DOSTREVAN_WERROR=ON -DOSTREVAN_PGO=off >/dev/null
  cmake --build "build-arch-$arch" -j"$jobs" --target ostrevan kernel_tests
  "build-arch-$arch/kernel_tests" --gtest_brief=1
  printf 'compiler\nquit\n' | "build-arch-$arch/ostrevan" | grep 'Compilation settings'
  bash scripts/check_bench.sh "build-arch-$arch/ostrevan"
done
echo "=== native (network kernels) ==="
cmake --build build-release -j"$jobs" --target kernel_tests
build-release/kernel_tests --gtest_brief=1
run_suite build-asan "address,undefined" ""
# A short protocol fuzz of the real binary (tests/fuzz); bench/protocol_fuzz.sh runs longer ones
python3 tests/fuzz/protocol_fuzz.py 20 build-asan 2 1
if ls tests/threads/*.cpp >/dev/null 2>&1; then
  run_suite build-tsan "thread" threads
  python3 tests/fuzz/protocol_fuzz.py 20 build-tsan 2 1
fi
echo "All test suites passed"

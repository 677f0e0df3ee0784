#!/usr/bin/env bash
# A longer protocol fuzz: runs the seeded fuzz tests once per seed (default 20 seeds
# from 1) against the given build (default build-asan) and prints the seeds
# that failed.
# Usage: bench/fuzz.sh [seeds] [first seed] [build dir]
source "$(dirname "$0")/../scripts/usage.sh" "$@"
set -uo pipefail
seeds=${1:-20}
first=${2:-1}
dir=${3:-"$(dirname "$0")/../build-asan"}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
for seed in $(seq "$first" $((first + seeds - 1))); do
  if ! OSTREVAN_FUZZ_SEED=$seed "$dir/protocol_tests" --gtest_filter=Fuzz.RandomAndMutatedCommandLines:Fuzz.OddPositionsSearchToALegalMove \
       > "/tmp/ostrevan-fuzz-$seed.log" 2>&1; then
    echo "seed $seed failed: /tmp/ostrevan-fuzz-$seed.log"
    failed=$((failed + 1))
  else
    rm -f "/tmp/ostrevan-fuzz-$seed.log"
  fi
done
echo "$seeds seeds, $failed failed"
[ "$failed" -eq 0 ]

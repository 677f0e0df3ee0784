#!/usr/bin/env bash
# Hash table figures: clearing a 1024 MB table with 1 and with 8 workers, and
# probe+store throughput from a micro-benchmark (16 MB and 1024 MB tables).
# Usage: bench/tt.sh [megabytes] [workers] [operations]
source "$(dirname "$0")/../scripts/usage.sh" "$@"
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_build tt_bench
"$BENCH_BUILD/tt_bench" "${1:-1024}" "${2:-8}" "${3:-20000000}"

# The same through the engine: "setoption name Hash value 1024" answered by
# readyok, with the table cleared by 1 and by 8 workers ("Threads").
bench_build ostrevan
for threads in 1 8; do
  start=$(date +%s%N)
  printf 'setoption name Threads value %s\nsetoption name Hash value %s\nisready\nquit\n' \
         "$threads" "${1:-1024}" | "$BENCH_BUILD/ostrevan" | grep -q readyok
  end=$(date +%s%N)
  echo "engine start-up + Threads $threads + Hash ${1:-1024} + readyok: $(( (end - start) / 1000000 )) ms"
done

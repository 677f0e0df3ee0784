#!/usr/bin/env bash
# Classical evaluations per second over a fixed set of positions reached by
# random play, with warm caches and with every cache probe missing.
# Usage: bench/eval.sh [positions] [passes]
source "$(dirname "$0")/../scripts/usage.sh" "$@"
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_build eval_bench
$BENCH_BUILD/eval_bench "${1:-2000}" "${2:-1000}"

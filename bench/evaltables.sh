#!/usr/bin/env bash
# Speed of the evaluation tables (KPK bitbase solve, material and pawn cache
# probes, king shelter, endgame functions), single-threaded release build.
# Usage: bench/evaltables.sh [iterations]
source "$(dirname "$0")/../scripts/usage.sh" "$@"
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_build evaltables_bench
"$BENCH_BUILD/evaltables_bench" "${1:-200000}"

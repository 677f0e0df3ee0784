#!/usr/bin/env bash
# Syzygy probe speed: WDL and DTZ probes per second over random positions of
# the test tables, on the first pass after registration ("cold": every table
# mapped and parsed on its first probe; the files may sit in the page cache)
# and on later passes ("warm").
# Usage: bench/tablebases.sh [directory] [positions] [warm passes]
source "$(dirname "$0")/../scripts/usage.sh" "$@"
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_build tb_bench
"$BENCH_BUILD/tb_bench" "${1:-tests/data/syzygy}" "${2:-20000}" "${3:-5}" | grep -v '^info string'

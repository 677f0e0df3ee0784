#!/usr/bin/env bash
# Hash table figures: clearing a 1024 MB table with 1 and with 8 workers, and
# probe+store throughput from a micro-benchmark (16 MB and 1024 MB tables).
# Usage: bench/tt.sh [megabytes] [workers] [operations]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j6 --target tt_bench >/dev/null
./build/tt_bench "${1:-1024}" "${2:-8}" "${3:-20000000}"

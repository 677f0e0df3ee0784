#!/usr/bin/env bash
# Classical evaluations per second over a fixed set of positions reached by
# random play, with warm caches and with every cache probe missing.
#   bench/eval.sh [positions] [passes]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j6 --target eval_bench >/dev/null
build/eval_bench "${1:-2000}" "${2:-1000}"

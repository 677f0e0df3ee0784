#!/usr/bin/env bash
# Speed of the evaluation tables (KPK bitbase build, material and pawn cache
# probes, king shelter, endgame functions), single-threaded release build.
#   bench/evaltables.sh [iterations]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-release
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j"${JOBS:-4}" --target evaltables_bench >/dev/null
"$dir/evaltables_bench" "${1:-200000}"

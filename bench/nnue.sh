#!/usr/bin/env bash
# Network evaluations per second, incrementally along search-like walks with
# do/undo and from scratch, for the build's inference path (and optionally
# the portable one).
# Usage: bench/nnue.sh [network file] [nodes] [--portable]
source "$(dirname "$0")/../scripts/usage.sh" "$@"
set -euo pipefail
source "$(dirname "$0")/common.sh"
net=${1:--}
nodes=${2:-3000000}

bench_build nnue_bench
"$BENCH_BUILD/nnue_bench" "$net" "$nodes"

if [[ "${3:-}" == "--portable" ]]; then
  BENCH_BUILD=build-portable bench_build nnue_bench -- -DOSTREVAN_ARCH=x86-64 -DOSTREVAN_TESTS=OFF
  build-portable/nnue_bench "$net" "$nodes"
fi

#!/usr/bin/env bash
# Network evaluations per second, incrementally along search-like walks with
# do/undo and from scratch, for the build's inference path (and optionally
# the portable one). Usage: bench/nnue.sh [network file] [nodes] [--portable]
set -euo pipefail
cd "$(dirname "$0")/.."
net=${1:--}
nodes=${2:-3000000}

cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j6 --target nnue_bench >/dev/null
./build-release/nnue_bench "$net" "$nodes"

if [[ "${3:-}" == "--portable" ]]; then
  cmake -S . -B build-bench-portable -DCMAKE_BUILD_TYPE=Release -DOSTREVAN_ARCH=x86-64 -DOSTREVAN_TESTS=OFF >/dev/null
  cmake --build build-bench-portable -j6 --target nnue_bench >/dev/null
  ./build-bench-portable/nnue_bench "$net" "$nodes"
fi

#!/usr/bin/env bash
# Move generator speed, single-threaded, counting the last ply in bulk:
# start position perft 6, Kiwipete perft 5, then every suite position at the
# deepest listed depth whose count is within a budget (checked against the
# listed counts).
# Usage: bench/perft.sh [nodes-per-position, default 20000000]
source "$(dirname "$0")/../scripts/usage.sh" "$@"
set -euo pipefail
source "$(dirname "$0")/common.sh"

budget=${1:-20000000}
bench_build perft_bench

bin=$BENCH_BUILD/perft_bench
data=tests/data/perft

echo "== start position, perft 6"
$bin fen "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1" 6
echo "== Kiwipete, perft 5"
$bin fen "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1" 5

status=0
for suite in standard chess960 chess960-xfen; do
  echo "== $suite.epd, up to $budget nodes per position"
  $bin epd "$data/$suite.epd" "$budget" || status=1
done
exit $status

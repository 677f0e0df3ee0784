#!/usr/bin/env bash
# The performance baseline in one run: the bench signature and speed
# (classical-only and mixed with the built-in network), perft speed,
# evaluation speed, and the reference engine's own bench speed as a ratio.
# Usage: bench/baseline.sh   (writes nothing; paste the figures into bench/RESULTS.md)
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_build ostrevan perft_bench eval_bench

# Prints "nodes nps" of one bench run; the extra commands come first.
bench_run() {
  local pre=$1 args=$2
  printf '%s\nbench %s\nquit\n' "$pre" "$args" | "$BENCH_BUILD/ostrevan" 2>&1 >/dev/null |
    awk '/Nodes searched/ {n=$4} /Nodes\/second/ {s=$3} END {print n, s}'
}

echo "== bench (default list, depth 13, one thread)"
read -r cn cs < <(bench_run "" "16 1 13 default depth classical")
echo "classical only          : nodes $cn  nps $cs"
read -r mn ms < <(bench_run "" "")
echo "mixed, built-in network : nodes $mn  nps $ms   (signature: Bench: $mn)"
read -r nn ns < <(bench_run "" "16 1 13 default depth NNUE")
echo "network only            : nodes $nn  nps $ns"
echo "network / classical nps : $(awk -v a="$ns" -v b="$cs" 'BEGIN {printf "%.2f", a / b}')"

echo "== perft (bulk counting, one thread)"
"$BENCH_BUILD/perft_bench" fen "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1" 6 | tail -1
"$BENCH_BUILD/perft_bench" fen "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1" 5 | tail -1

echo "== classical evaluation"
"$BENCH_BUILD/eval_bench" 2000 300 | tail -4

ref=/usr/games/ethereal-chess
if [ -x "$ref" ]; then
  echo "== reference engine (Ethereal 12) bench, same machine, same run"
  rs=$("$ref" bench 2>/dev/null | awk '/^NPS/ {print $3}')
  echo "Ethereal bench nps      : $rs"
  echo "ratio classical / Ethereal : $(awk -v a="$cs" -v b="$rs" 'BEGIN {printf "%.2f", a / b}')"
  echo "ratio mixed / Ethereal     : $(awk -v a="$ms" -v b="$rs" 'BEGIN {printf "%.2f", a / b}')"
else
  echo "reference engine not installed (apt-get install ethereal-chess)"
fi

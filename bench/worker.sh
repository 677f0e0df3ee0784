#!/usr/bin/env bash
# A stand-in for a worker of a distributed DATAGEN workload, on this machine:
# genfens writes the opening book, the match tool plays the engine against
# itself at a fixed node budget from it and writes PGN, pgn2data turns the
# games into training records and nnue_train runs one epoch on them. Then
# datagen runs as long as the chain took, with the same engine settings, and
# both print positions per second.
# Usage: bench/worker.sh [games (40)] [nodes per move (5000)] [concurrency (4)]
source "$(dirname "$0")/../scripts/usage.sh" "$@"
set -euo pipefail
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
  sed -n '2,/^# Usage/s/^# \{0,1\}//p' "$0"
  exit 0
fi
source "$(dirname "$0")/common.sh"
games=${1:-40}
nodes=${2:-5000}
concurrency=${3:-4}
bench_build ostrevan pgn2data datagen nnue_train match

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
engine=$(realpath "$BENCH_BUILD/ostrevan")
ms() { echo $(( $(date +%s%N) / 1000000 )); }

start=$(ms)
"$engine" "genfens $games seed 1 book None" quit |
  sed -n 's/^info string genfens //p' > "$tmp/book.epd"
echo "genfens: $(wc -l < "$tmp/book.epd") openings in $(( $(ms) - start )) ms"

# The classical evaluation in both (datagen is told with --nnue 0); both adjudicate
# alike (10 pawns up for two moves each wins, five quiet moves each from move
# 40 draw, 200 moves at most). The runner plays every opening twice with the
# colours swapped; one node more for B keeps the second game from repeating
# the first move for move.
"$BENCH_BUILD/match" --each cmd="$engine" "option.Use NNUE=false" option.Hash=16 \
     --engine name=A nodes="$nodes" --engine name=B nodes="$((nodes + 1))" \
     --games "$games" --concurrency "$concurrency" --openings "$tmp/book.epd" --pgn "$tmp/games.pgn" \
     --resign movecount=2 score=1000 --draw movenumber=40 movecount=5 score=10 --maxmoves 200 |
  grep -E '^(Games|A|Failures[^:]*):'
"$BENCH_BUILD/pgn2data" --out "$tmp/data.bin" "$tmp/games.pgn"
chain=$(( $(ms) - start ))
positions=$(( $(stat -c %s "$tmp/data.bin") / 32 ))

echo "nnue_train on the records:"
"$BENCH_BUILD/nnue_train" --data "$tmp/data.bin" --out "$tmp/net.nnue" --epochs 1 \
     --threads "$concurrency" --batch 1024 --check 200 | grep -E "^epoch 1|engine check"

echo "datagen, $concurrency workers, $nodes nodes, $(( chain / 1000 )) s:"
start=$(ms)
"$BENCH_BUILD/datagen" --out "$tmp/datagen.bin" --nnue 0 --workers "$concurrency" \
     --nodes "$nodes" --minutes "$(awk -v t="$chain" 'BEGIN { print t / 60000 }')" | tail -n 1
dgms=$(( $(ms) - start ))
dg=$(( $(stat -c %s "$tmp/datagen.bin") / 32 ))

echo "== positions per second, $concurrency games at a time, $nodes nodes per move"
printf 'genfens -> match -> pgn2data : %7d positions in %6d ms: %6.0f/s\n' "$positions" "$chain" \
       "$(awk -v n="$positions" -v t="$chain" 'BEGIN { print n * 1000 / t }')"
printf 'datagen                      : %7d positions in %6d ms: %6.0f/s\n' "$dg" "$dgms" \
       "$(awk -v n="$dg" -v t="$dgms" 'BEGIN { print n * 1000 / t }')"

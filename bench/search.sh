#!/usr/bin/env bash
# Search speed: nodes per second of a fixed set of "go depth" searches with
# one thread, then with 1, 2, 4 and 8 threads the nps of fixed-time searches
# and the time to reach the depth, each with its speed-up over one thread.
# Usage: bench/search.sh [depth] [movetime-ms] [engine]
source "$(dirname "$0")/../scripts/usage.sh" "$@"
set -euo pipefail
source "$(dirname "$0")/common.sh"

depth=${1:-16}
movetime=${2:-5000}
engine=${3:-}

if [ -z "$engine" ]; then
  bench_build ostrevan
  engine=$BENCH_BUILD/ostrevan
fi

fens=(
  "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
  "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10"
  "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4"
  "r2q1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP2BPPP/R2Q1RK1 w - - 0 10"
  "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1"
  "6k1/5pp1/p1r4p/1p1Rp3/4P3/1P3P2/P5PP/6K1 w - - 0 30"
  "r1b2rk1/2q1b1pp/p2ppn2/1p6/3QP3/1BN1B3/PPP3PP/R4RK1 w - - 0 14"
  "2r3k1/1q3ppp/p3p3/1p1nP3/3P4/P2Q1N2/1P3PPP/2R3K1 b - - 0 25"
)

# Runs one engine session, one search after the other; prints "nodes time"
# of the last info line of each search
run() {
  local threads=$1; shift
  coproc ENGINE { "$engine"; }
  local in=${ENGINE[1]} out=${ENGINE[0]} line n t
  echo "setoption name Use NNUE value false" >&"$in"
  echo "setoption name Threads value $threads" >&"$in"
  echo "setoption name Hash value 64" >&"$in"
  for cmd in "$@"; do
    echo "ucinewgame" >&"$in"
    echo "position fen ${cmd%%|*}" >&"$in"
    echo "go ${cmd#*|}" >&"$in"
    while read -r line <&"$out"; do
      case $line in
        "info "*" nodes "*)
          n=$(awk '{ for (i = 1; i < NF; i++) if ($i == "nodes") print $(i+1) }' <<< "$line")
          t=$(awk '{ for (i = 1; i < NF; i++) if ($i == "time") print $(i+1) }' <<< "$line") ;;
        bestmove*) echo "$n $t"; break ;;
      esac
    done
  done
  echo "quit" >&"$in"
  wait "$ENGINE_PID" 2>/dev/null || true
}

echo "== $depth plies, one thread, classical evaluation =="
cmds=()
for f in "${fens[@]}"; do cmds+=("$f|depth $depth"); done
total_nodes=0; total_ms=0; i=0
while read -r n t; do
  printf "  position %d: %10d nodes %7d ms %9d nps\n" "$i" "$n" "$t" $(( n * 1000 / (t > 0 ? t : 1) ))
  total_nodes=$((total_nodes + n)); total_ms=$((total_ms + t)); i=$((i + 1))
done < <(run 1 "${cmds[@]}")
echo "  total: $total_nodes nodes $total_ms ms $(( total_nodes * 1000 / total_ms )) nps"

echo "== 4 positions by thread count: nps in $movetime ms each, time to depth $depth =="
timed=(); deep=()
for f in "${fens[@]:0:4}"; do timed+=("$f|movetime $movetime"); deep+=("$f|depth $depth"); done
base_nps=0; base_ms=0
for threads in 1 2 4 8; do
  sum_n=0; sum_t=0
  while read -r n t; do sum_n=$((sum_n + n)); sum_t=$((sum_t + t)); done < <(run "$threads" "${timed[@]}")
  nps=$(( sum_n * 1000 / sum_t ))
  depth_ms=0
  while read -r n t; do depth_ms=$((depth_ms + t)); done < <(run "$threads" "${deep[@]}")
  [ "$threads" = 1 ] && base_nps=$nps && base_ms=$depth_ms
  awk -v th="$threads" -v nps="$nps" -v bn="$base_nps" -v ms="$depth_ms" -v bm="$base_ms" \
      'BEGIN { printf "  %d threads: %10d nps  speed-up %.2f   time to depth %7d ms  speed-up %.2f\n",
               th, nps, nps / bn, ms, bm / (ms > 0 ? ms : 1) }'
done

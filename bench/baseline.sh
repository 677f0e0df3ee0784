#!/usr/bin/env bash
# The performance baseline in one run: the bench signature and speed
# (classical-only, mixed with the built-in network, network-only) of the
# normal profile-guided build, the plain build beside it, thread scaling,
# perft speed, evaluation speed, and the reference engine's own bench speed
# as a ratio. An earlier engine binary given as argument is benched in the
# same run for before/after figures.
# Usage: bench/baseline.sh [earlier-engine]   (writes nothing; paste the figures into bench/RESULTS.md)
source "$(dirname "$0")/../scripts/usage.sh" "$@"
set -euo pipefail
source "$(dirname "$0")/common.sh"
before=${1:-}

jobs=$BENCH_JOBS
JOBS=$jobs bash scripts/build.sh >/dev/null
cmake --build build -j"$jobs" --target perft_bench eval_bench >/dev/null
cmake -S . -B build-plain -DCMAKE_BUILD_TYPE=Release -DOSTREVAN_PGO=off -DOSTREVAN_TESTS=OFF >/dev/null
cmake --build build-plain -j"$jobs" --target ostrevan >/dev/null

# Mean nps of three alternating runs of each engine; prints one line per engine.
alternate() {
  local args=$1; shift
  local sums=() e i r n s
  for e in "$@"; do sums+=(0); done
  for r in 1 2 3; do
    i=0
    for e in "$@"; do
      read -r n s < <(bench_run "$e" "$args")
      sums[i]=$(( sums[i] + s )); i=$((i + 1))
    done
  done
  i=0
  for e in "$@"; do echo "$e $(( sums[i] / 3 ))"; i=$((i + 1)); done
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

engines=(./build/ostrevan ./build-plain/ostrevan)
[ -n "$before" ] && engines+=("$before")

echo "== bench (default list, depth 13, one thread), mean nps of 3 alternating runs"
declare -A nps
for kind in classical NNUE mixed; do
  args="16 1 13 default depth $kind"
  [ "$kind" = mixed ] && args=""
  read -r n _ < <(bench_run ./build/ostrevan "$args")
  echo "$kind: nodes $n"
  while read -r e s; do
    echo "  $e : nps $s"
    nps[$kind,$e]=$s
  done < <(alternate "$args" "${engines[@]}")
done
read -r sig _ < <(bench_run ./build/ostrevan "")
echo "signature: Bench: $sig"

for e in "${engines[@]}"; do
  echo "$e : network / classical nps $(ratio "${nps[NNUE,$e]}" "${nps[classical,$e]}")"
done
for kind in classical NNUE mixed; do
  echo "profiled / plain nps, $kind: $(ratio "${nps[$kind,./build/ostrevan]}" "${nps[$kind,./build-plain/ostrevan]}")"
done

for e in ./build/ostrevan $before; do
  echo "== threads, $e (bench/search.sh)"
  bash bench/search.sh 16 2000 "$e" | tail -5
done

echo "== perft (bulk counting, one thread)"
./build/perft_bench fen "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1" 6 | tail -1
./build/perft_bench fen "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1" 5 | tail -1

echo "== classical evaluation"
./build/eval_bench 2000 300 | tail -4

ref=/usr/games/ethereal-chess
if [ -x "$ref" ]; then
  echo "== reference engine (Ethereal 12) bench, same machine, same run"
  rs=$("$ref" bench 2>/dev/null | awk '/^NPS/ {print $3}')
  echo "Ethereal bench nps      : $rs"
  for kind in classical NNUE mixed; do
    echo "ratio $kind / Ethereal : $(ratio "${nps[$kind,./build/ostrevan]}" "$rs")"
  done
else
  echo "reference engine not installed (apt-get install ethereal-chess)"
fi

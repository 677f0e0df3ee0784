#!/usr/bin/env bash
# Thinking time of the Elo-limited mode against full strength: the same
# positions searched with "go wtime 60000 btime 60000" (one thread, 16 MB),
# at full strength and at several "UCI_Elo" settings. Prints the wall time
# of every search (go to bestmove), the mean per setting, and how often the
# last info line's pv does not start with the move played.
# Usage: bench/limiter_time.sh [engine] [elo...]
source "$(dirname "$0")/../scripts/usage.sh" "$@"
set -euo pipefail
source "$(dirname "$0")/common.sh"

engine=${1:-}
shift || true
elos=("$@")
[ ${#elos[@]} -eq 0 ] && elos=(1350 2000 2500 2850)

if [ -z "$engine" ]; then
  bench_build ostrevan
  engine=$BENCH_BUILD/ostrevan
fi

fens=(
  "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
  "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4"
  "rnbqkb1r/pp3ppp/4pn2/2pp4/2PP4/2N2N2/PP2PPPP/R1BQKB1R w KQkq - 0 5"
  "r2q1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP2BPPP/R2Q1RK1 w - - 0 10"
  "r1b2rk1/2q1b1pp/p2ppn2/1p6/3QP3/1BN1B3/PPP3PP/R4RK1 w - - 0 14"
  "2r3k1/1q3ppp/p3p3/1p1nP3/3P4/P2Q1N2/1P3PPP/2R3K1 b - - 0 25"
  "6k1/5pp1/p1r4p/1p1Rp3/4P3/1P3P2/P5PP/6K1 w - - 0 30"
  "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1"
)

# One engine session over all positions; prints "ms mismatch" per search,
# mismatch 1 when the last pv line starts with another move than bestmove
run() {
  coproc ENGINE { "$engine"; }
  local in=${ENGINE[1]} out=${ENGINE[0]} line start end pvmove
  echo "setoption name Threads value 1" >&"$in"
  echo "setoption name Hash value 16" >&"$in"
  for opt in "$@"; do echo "setoption name $opt" >&"$in"; done
  for f in "${fens[@]}"; do
    echo "ucinewgame" >&"$in"
    echo "position fen $f" >&"$in"
    echo "isready" >&"$in"
    while read -r line <&"$out"; do [ "$line" = readyok ] && break; done
    start=$(date +%s%N)
    echo "go wtime 60000 btime 60000" >&"$in"
    pvmove=""
    while read -r line <&"$out"; do
      case $line in
        "info "*" pv "*) pvmove=$(awk '{ for (i = 1; i < NF; i++) if ($i == "pv") { print $(i+1); exit } }' <<< "$line") ;;
        bestmove*)
          end=$(date +%s%N)
          read -r _ best _ <<< "$line"
          echo "$(( (end - start) / 1000000 )) $([ "$pvmove" = "$best" ] && echo 0 || echo 1)"
          break ;;
      esac
    done
  done
  echo "quit" >&"$in"
  wait "$ENGINE_PID" 2>/dev/null || true
}

report() {
  local label=$1; shift
  local total=0 n=0 bad=0 times=()
  while read -r ms mismatch; do
    times+=("$ms"); total=$(( total + ms )); n=$(( n + 1 )); bad=$(( bad + mismatch ))
  done < <(run "$@")
  printf "%-12s mean %5d ms  (%s)  pv of another move: %d of %d\n" \
         "$label" $(( total / n )) "${times[*]}" "$bad" "$n"
}

report "full"
for elo in "${elos[@]}"; do
  report "Elo $elo" "UCI_LimitStrength value true" "UCI_Elo value $elo"
done

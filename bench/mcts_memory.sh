#!/usr/bin/env bash
# Memory of a long Monte-Carlo analysis: "go infinite" with "MCTS" Multi for
# a given time, then the peak resident size against its budget: over the
# idle engine, a tree of at most "Hash" megabytes and the search records of
# the Monte-Carlo threads.
# Usage: bench/mcts_memory.sh [seconds=600] [threads=8] [hashMB=16] [strategy=20] [fen]
# ("Multi Strategy" 100 never deepens a node's own search, so every descent
# adds a node and the tree reaches its budget soonest.)
source "$(dirname "$0")/../scripts/usage.sh" "$@"
set -euo pipefail
source "$(dirname "$0")/common.sh"
seconds=${1:-600}
threads=${2:-8}
hash=${3:-16}
strategy=${4:-20}
fen=${5:-"r1bq1rk1/pp2bppp/2n1pn2/2pp4/3P4/2PBPN2/PP1N1PPP/R1BQ1RK1 w - - 0 8"}

bench_build ostrevan

kib() { awk -v k="$1" '$1 == k":" { print $2 }' "/proc/$pid/status"; }

# The engine writes into a file, so that its output never blocks it
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkfifo "$work/in"
"$BENCH_BUILD/ostrevan" < "$work/in" > "$work/out" &
pid=$!
exec 3>"$work/in"
# Waits until the output holds n lines starting with the prefix
wait_lines() { until (( $(grep -c "^$1" "$work/out") >= $2 )); do sleep 0.2; done; }

printf 'setoption name Threads value %s\nsetoption name Hash value %s\n' "$threads" "$hash" >&3
# A short alpha-beta search first, so that the threads' stacks and caches
# are resident before the idle size is taken
printf 'position fen %s\ngo movetime 3000\n' "$fen" >&3
wait_lines bestmove 1
printf 'setoption name MCTS value Multi\nsetoption name Multi Strategy value %s\nisready\n' "$strategy" >&3
wait_lines readyok 1
idle=$(kib VmRSS)
# The peak so far holds the start-up's table of the default size
echo 5 > "/proc/$pid/clear_refs" 2>/dev/null || true

printf 'go infinite\n' >&3
end=$(( $(date +%s) + seconds ))
peak=0
while (( $(date +%s) < end )); do
  sleep 1
  rss=$(kib VmRSS)
  (( rss > peak )) && peak=$rss
done
printf 'stop\n' >&3
wait_lines bestmove 2
bestmove=$(grep '^bestmove' "$work/out" | tail -1)
hwm=$(kib VmHWM)
printf 'quit\n' >&3
exec 3>&-
wait "$pid" || true

budget=$(( hash * 1024 + (threads - 1) * 640 ))
echo "go infinite, MCTS Multi, Multi Strategy $strategy, Threads $threads, Hash $hash MB, $seconds s"
echo "resident when idle (hash table included): $(( idle / 1024 )) MB"
echo "peak resident while searching:            $(( peak / 1024 )) MB (VmHWM $(( hwm / 1024 )) MB)"
echo "growth over idle:                         $(( (hwm - idle) / 1024 )) MB, budget $(( budget / 1024 )) MB (tree $hash MB + $(( threads - 1 )) x 0.63 MB)"
echo "$bestmove"
if (( hwm - idle <= budget )); then echo "within budget"; else echo "OVER BUDGET"; exit 1; fi

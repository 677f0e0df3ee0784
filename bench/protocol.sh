#!/usr/bin/env bash
# Front-end figures: start-up to "readyok", a burst of isready round trips
# through the loop, and perft through the protocol.
# Usage: bench/protocol.sh [engine binary] (default: the bench build)
source "$(dirname "$0")/../scripts/usage.sh" "$@"
set -euo pipefail
source "$(dirname "$0")/common.sh"
engine=${1:-}
if [ -z "$engine" ]; then
  bench_build ostrevan
  engine=$BENCH_BUILD/ostrevan
fi
runs=20

ms() { echo $(( $(date +%s%N) / 1000000 )); }

start=$(ms)
for _ in $(seq $runs); do
  printf 'isready\nquit\n' | "$engine" >/dev/null
done
echo "start-up to quit: $(( ($(ms) - start) / runs )) ms per run (mean of $runs)"

lines=20000
input=$(mktemp)
trap 'rm -f "$input"' EXIT
for _ in $(seq $lines); do echo isready; done > "$input"
start=$(ms)
"$engine" < "$input" >/dev/null
echo "isready round trips: $lines in $(( $(ms) - start )) ms"

start=$(ms)
"$engine" go perft 5 | grep "Nodes searched"
echo "go perft 5 (command line): $(( $(ms) - start )) ms including start-up"

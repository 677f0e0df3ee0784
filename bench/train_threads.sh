#!/usr/bin/env bash
# Trainer speed and thread scaling: one epoch of nnue_train on a data file
# with each thread count, for each nnue_train binary given (default: the one
# in build/, built first), all runs alternating so that a change of machine
# load hits every figure alike. Prints the median, slowest and fastest of the
# epoch's positions per second (the training loop alone, start-up and
# validation left out).
# Usage: bench/train_threads.sh DATA [rounds (3)] [thread counts ("1 4 8")] [nnue_train...]
source "$(dirname "$0")/../scripts/usage.sh" "$@"
set -euo pipefail
data=$(realpath "${1:?a data file of datagen}")
rounds=${2:-3}
threads=${3:-1 4 8}
shift $(( $# < 3 ? $# : 3 ))
trainers=()
for e in "$@"; do trainers+=("$(realpath "$e")"); done
source "$(dirname "$0")/common.sh"
if [ ${#trainers[@]} -eq 0 ]; then
  bench_build nnue_train
  trainers=("$BENCH_BUILD/nnue_train")
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
declare -A runs
load=$(cut -d' ' -f1-3 /proc/loadavg)
for ((r = 0; r < rounds; r++)); do
  for t in $threads; do
    for e in "${trainers[@]}"; do
      runs[$t,$e]+="$("$e" --data "$data" --out "$tmp/net.nnue" --epochs 1 --threads "$t" --check 0 |
                      awk '/^epoch 1/ {print $11}') "
    done
  done
done

echo "nnue_train, one epoch of $data, $rounds alternating rounds (load average $load, then $(cut -d' ' -f1-3 /proc/loadavg))"
for t in $threads; do
  for e in "${trainers[@]}"; do
    echo "${runs[$t,$e]}" | tr ' ' '\n' | sed '/^$/d' | sort -n |
      awk -v e="$e" -v t="$t" '{a[NR]=$1} END {printf "%s %2d threads: positions/s median %d  min %d  max %d\n", e, t, a[int((NR+1)/2)], a[1], a[NR]}'
  done
done

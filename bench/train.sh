#!/usr/bin/env bash
# Speed of the training tools: datagen positions per second with W workers for
# S seconds, then nnue_train positions per second on the data it wrote.
# Usage: bench/train.sh [workers] [seconds] [nodes per move] [train threads]
source "$(dirname "$0")/../scripts/usage.sh" "$@"
set -euo pipefail
source "$(dirname "$0")/common.sh"
workers=${1:-4}
seconds=${2:-60}
nodes=${3:-5000}
threads=${4:-4}

bench_build datagen nnue_train

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
minutes=$(awk "BEGIN { print $seconds / 60 }")

echo "datagen: $workers workers, $nodes nodes per move, $seconds s"
"$BENCH_BUILD/datagen" --out "$tmp/data.bin" --workers "$workers" \
                        --nodes "$nodes" --minutes "$minutes" | tail -n 1
echo "nnue_train: $threads threads, batch 16384"
"$BENCH_BUILD/nnue_train" --data "$tmp/data.bin" --out "$tmp/net.nnue" --epochs 2 \
                           --threads "$threads" --check 2000 | grep -E "^epoch [1-9]|engine check"

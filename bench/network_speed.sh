#!/usr/bin/env bash
# Network against classical search speed: bench nps with the network only
# ("bench 16 1 13 default depth NNUE") and with the classical evaluation only,
# for each engine given (default: the profile-guided build in build/, built
# first), all runs alternating so that a change of machine load hits every
# figure alike. Prints the mean, the slowest and fastest run of each, and the
# network / classical ratio of the means.
# Usage: bench/network_speed.sh [repetitions (5)] [engine...]
source "$(dirname "$0")/../scripts/usage.sh" "$@"
set -euo pipefail
source "$(dirname "$0")/common.sh"
reps=${1:-5}
shift || true
engines=("$@")
if [ ${#engines[@]} -eq 0 ]; then
  JOBS=$BENCH_JOBS bash scripts/build.sh >/dev/null
  engines=(./build/ostrevan)
fi

declare -A runs
for ((r = 0; r < reps; r++)); do
  for e in "${engines[@]}"; do
    for kind in NNUE classical; do
      read -r _ s < <(bench_run "$e" "16 1 13 default depth $kind")
      runs[$kind,$e]+="$s "
    done
  done
done

echo "bench 16 1 13 default, one thread, $reps alternating runs each (load average $(cut -d' ' -f1-3 /proc/loadavg))"
for e in "${engines[@]}"; do
  for kind in NNUE classical; do
    echo "${runs[$kind,$e]}" | tr ' ' '\n' | sed '/^$/d' | sort -n |
      awk -v e="$e" -v k="$kind" '{a[NR]=$1; t+=$1} END {printf "%s %-9s nps mean %d  min %d  max %d\n", e, k, t/NR, a[1], a[NR]}'
  done
  paste <(echo "${runs[NNUE,$e]}" | tr ' ' '\n' | sed '/^$/d') <(echo "${runs[classical,$e]}" | tr ' ' '\n' | sed '/^$/d') |
    awk -v e="$e" '{n+=$1; c+=$2} END {printf "%s network / classical nps %.3f\n", e, n/c}'
done

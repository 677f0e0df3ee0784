#!/usr/bin/env bash
# Small speed differences between engines on a noisy shared machine: each of
# S streams, pinned to its own core, runs R rounds of one bench of every
# engine (the order rotated per round and stream), and every round gives a
# ratio of each engine's nps to the first engine's. Prints each engine's
# mean and median nps, and the mean ratio with its standard error.
# Usage: bench/speed_pairs.sh streams rounds NNUE|classical|mixed engine...
source "$(dirname "$0")/../scripts/usage.sh" "$@"
set -euo pipefail
source "$(dirname "$0")/common.sh"
[ $# -ge 5 ] || { echo "usage: $0 streams rounds NNUE|classical|mixed engine engine..." >&2; exit 2; }
streams=$1 rounds=$2 kind=$3
shift 3
engines=("$@")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

for ((s = 1; s <= streams; s++)); do
  (
    n=${#engines[@]}
    for ((r = 0; r < rounds; r++)); do
      for ((i = 0; i < n; i++)); do
        k=$(( (i + r + s) % n ))
        read -r _ nps < <(BENCH_CORE=$s bench_run "${engines[$k]}" "16 1 13 default depth $kind")
        echo "$s.$r $k $nps" >> "$out/stream.$s"
      done
    done
  ) &
done
wait

echo "bench 16 1 13 default depth $kind: $streams streams x $rounds rounds (load average $(cut -d' ' -f1-3 /proc/loadavg))"
cat "$out"/stream.* | awk -v names="${engines[*]}" '
  BEGIN { n = split(names, name, " ") }
  { nps[$1, $2 + 1] = $3; rounds[$1] = 1; all[$2 + 1] = all[$2 + 1] " " $3 }
  END {
    for (e = 1; e <= n; e++) {
      c = split(substr(all[e], 2), v, " "); sum = 0
      for (i = 1; i <= c; i++) sum += v[i]
      # median by insertion sort: a few hundred values at most
      for (i = 2; i <= c; i++) { x = v[i]; for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]; v[j + 1] = x }
      printf "%s nps mean %d median %d (%d runs)\n", name[e], sum / c, v[int((c + 1) / 2)], c
    }
    for (e = 2; e <= n; e++) {
      m = 0; q = 0; c = 0
      for (r in rounds) if (nps[r, 1] > 0 && nps[r, e] > 0) { x = nps[r, e] / nps[r, 1]; m += x; q += x * x; c++ }
      m /= c; sd = c > 1 ? sqrt((q - c * m * m) / (c - 1)) : 0
      printf "%s / %s nps: mean ratio %.4f +- %.4f (standard error, %d rounds)\n", name[e], name[1], m, sd / sqrt(c), c
    }
  }'

#!/usr/bin/env bash
# genfens speed: opening positions per second from the start position (with
# the built-in network and with the classical evaluation for the quick
# search) and, when one is given, from an opening book (an EPD or FEN file),
# one process each.
# Usage: bench/genfens.sh [positions (20000)] [book]
source "$(dirname "$0")/../scripts/usage.sh" "$@"
set -euo pipefail
count=${1:-20000}
book=${2:-}
[ -z "$book" ] || book=$(realpath "$book") # Before common.sh moves to the root
source "$(dirname "$0")/common.sh"
bench_build ostrevan

ms() { echo $(( $(date +%s%N) / 1000000 )); }

run() {
  local label=$1 pre=$2 book=$3 start n t
  start=$(ms)
  n=$(printf '%s\ngenfens %s seed 1 book %s\nquit\n' "$pre" "$count" "$book" |
      "$BENCH_BUILD/ostrevan" | grep -c '^info string genfens ')
  t=$(( $(ms) - start ))
  printf '%-34s %6d positions in %5d ms: %7d positions/s (start-up included)\n' \
         "$label" "$n" "$t" $(( n * 1000 / (t > 0 ? t : 1) ))
}

run "start position, network"      ""                                    None
run "start position, classical"    "setoption name Use NNUE value false" None
if [ -n "$book" ]; then
  run "opening book, network" "" "$book"
fi

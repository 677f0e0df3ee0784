#!/usr/bin/env bash
# What the build buys: the engine built four ways - plain, profile-guided
# alone, link-time optimised alone, and both (the build of scripts/build.sh
# and the Makefile) - in paired rounds of bench/speed_pairs.sh with the
# classical and the network evaluation, then in paired rounds of nodes per
# second of processor time beside Ethereal 12's bench. On a loaded machine
# the wall-clock nps mostly measures the scheduler; the processor time of the
# engine does not include the time it waited for a core.
# Usage: bench/build_speed.sh [streams (4)] [rounds (6)] [engine...]
#   with engines given, they are measured instead of the four builds
#   (the first is the yardstick, the last is compared with Ethereal)
source "$(dirname "$0")/../scripts/usage.sh" "$@"
set -euo pipefail
source "$(dirname "$0")/common.sh"
streams=${1:-4} rounds=${2:-6}
shift 2 || shift $#
engines=("$@")

if [ ${#engines[@]} -eq 0 ]; then
  export JOBS=$BENCH_JOBS OSTREVAN_NO_SETUP=1
  build() { OSTREVAN_BUILD_DIR=$1 bash scripts/build.sh -DOSTREVAN_TESTS=OFF "${@:2}" >/dev/null; }
  build build-plain -DOSTREVAN_PGO=off -DOSTREVAN_LTO=OFF
  build build-pgo -DOSTREVAN_LTO=OFF
  build build-lto -DOSTREVAN_PGO=off
  build build
  engines=(build-plain/ostrevan build-pgo/ostrevan build-lto/ostrevan build/ostrevan)
fi

for kind in classical NNUE; do
  bash bench/speed_pairs.sh "$streams" "$rounds" "$kind" "${engines[@]}"
done

# "nodes nps" of one run, the nps over the engine's user + system seconds
cpu_run() {
  local out t
  out=$(mktemp)
  t=$( { TIMEFORMAT='%U %S'; time "$@" >"$out" 2>&1; } 2>&1 )
  awk -v t="$t" '/Nodes searched|^Nodes / {n = $NF}
    END {split(t, s, " "); printf "%d %d\n", n, n / (s[1] + s[2])}' "$out"
  rm -f "$out"
}
ostrevan_bench() { printf 'bench %s\nquit\n' "$2" | "$1"; }

ref=/usr/games/ethereal-chess
columns=()
for e in "${engines[@]}"; do columns+=("$e classical" "$e NNUE"); done
[ -x "$ref" ] && columns+=("Ethereal")
echo "== nps over processor time, $streams streams x $rounds rounds, one run of each per round (load average $(cut -d' ' -f1-3 /proc/loadavg))"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for ((st = 1; st <= streams; st++)); do
  for ((r = 0; r < rounds; r++)); do
    line=()
    for e in "${engines[@]}"; do
      for kind in classical NNUE; do
        read -r _ s < <(cpu_run ostrevan_bench "$e" "16 1 13 default depth $kind")
        line+=("$s")
      done
    done
    if [ -x "$ref" ]; then
      read -r _ s < <(cpu_run "$ref" bench)
      line+=("$s")
    fi
    echo "${line[*]}" >> "$out/cpu.$st"
  done &
done
wait
cat "$out"/cpu.* | awk -v names="$(IFS='|'; echo "${columns[*]}")" '
  BEGIN { n = split(names, name, "|") }
  { for (i = 1; i <= NF; i++) v[NR, i] = $i; rows = NR }
  function ratio(a, b,   i, x, m, q) {
    m = 0; q = 0
    for (i = 1; i <= rows; i++) { x = v[i, a] / v[i, b]; m += x; q += x * x }
    m /= rows
    printf "%s / %s: mean ratio %.3f +- %.3f (standard error, %d rounds)\n", name[a], name[b], m,
           (rows > 1 ? sqrt((q - rows * m * m) / (rows - 1) / rows) : 0), rows
  }
  END {
    for (i = 1; i <= n; i++) { s = 0; for (r = 1; r <= rows; r++) s += v[r, i]; printf "%s: nps %d\n", name[i], s / rows }
    for (i = 3; i <= n - (name[n] == "Ethereal"); i++) ratio(i, (i % 2) ? 1 : 2)
    if (name[n] == "Ethereal") { ratio(n - 2, n); ratio(n - 1, n) }
  }'

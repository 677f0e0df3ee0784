#!/usr/bin/env bash
# Experience store figures: bench nps with an empty store and with a store of
# a million positions (same run, alternating), the search speed of an endgame
# position (where every node probes the store), the load time and the memory
# per stored position.
# Usage: bench/experience.sh [positions]
source "$(dirname "$0")/../scripts/usage.sh" "$@"
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_build ostrevan

positions=${1:-1000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/empty" "$work/full"
cp "$BENCH_BUILD/ostrevan" "$work/empty/"
cp "$BENCH_BUILD/ostrevan" "$work/full/"

# Random keys with one to three moves each, as the engine writes them
python3 - "$positions" "$work/full/experience.bin" <<'EOF'
import random, struct, sys
n, path = int(sys.argv[1]), sys.argv[2]
rng = random.Random(1)
with open(path, 'wb') as f:
    out = bytearray()
    for i in range(n):
        key = rng.getrandbits(64) | 1
        for m in range(1 + i % 3 // 2):
            out += struct.pack('<QiiiI', key, rng.randint(5, 30), rng.randint(-300, 300), 100 + m, 100)
        if len(out) > 1 << 20:
            f.write(out); out = bytearray()
    f.write(out)
EOF
records=$(( $(stat -c %s "$work/full/experience.bin") / 24 ))
cp "$work/full/experience.bin" "$work/store.bin"
echo "store: $positions positions, $records records, $(stat -c %s "$work/full/experience.bin") bytes"

learning='setoption name Persisted learning value Standard'

bench_nps() {
  cp "$work/store.bin" "$work/full/experience.bin"
  [ "$1" = empty ] && rm -f "$work/empty/experience.bin"
  printf '%s\nbench\nquit\n' "$learning" | "$work/$1/ostrevan" 2>&1 >/dev/null | awk '/Nodes\/second/ { print $3 }'
}

# Endgame: with at most 8 pieces besides pawns the probe stays on in every search
endgame_nps() {
  cp "$work/store.bin" "$work/full/experience.bin"
  [ "$1" = empty ] && rm -f "$work/empty/experience.bin"
  (printf '%s\nposition fen 8/5pk1/4p1p1/1r5p/7P/2R3P1/5PK1/8 w - - 0 40\ngo movetime 3000\n' "$learning"; sleep 4; echo quit) \
    | "$work/$1/ostrevan" | awk '/^info depth/ { for (i = 1; i < NF; ++i) if ($i == "nps") nps = $(i + 1) } END { print nps }'
}

best=(0 0 0 0)
for round in 1 2; do
  for i in 0 1; do
    dir=$([ $i = 0 ] && echo empty || echo full)
    b=$(bench_nps $dir); e=$(endgame_nps $dir)
    (( b > best[i] )) && best[i]=$b
    (( e > best[i + 2] )) && best[i + 2]=$e
  done
done
echo "bench nps, empty store:            ${best[0]}"
echo "bench nps, $positions positions:   ${best[1]}"
echo "ratio (full / empty):              $(python3 -c "print(f'{${best[1]} / ${best[0]}:.3f}')")"
echo "endgame nps, empty store:          ${best[2]}"
echo "endgame nps, $positions positions: ${best[3]}"
echo "ratio (full / empty):              $(python3 -c "print(f'{${best[3]} / ${best[2]}:.3f}')")"

# Load time and resident memory after loading, against an empty store. A
# large store loads in the background: "isready" is answered at once and the
# load ends with an "Experience store loaded" line.
rss_after_load() {
  cp "$work/store.bin" "$work/full/experience.bin"
  coproc ENGINE { exec "$work/$1/ostrevan"; }
  local start=$(date +%s%N) line background=0 readyMs
  echo "$learning" >&"${ENGINE[1]}"
  echo isready >&"${ENGINE[1]}"
  while read -r line <&"${ENGINE[0]}"; do
    case "$line" in
      *"in the background"*) background=1 ;;
      readyok) readyMs=$(( ($(date +%s%N) - start) / 1000000 )); [ $background = 0 ] && break ;;
      *"Experience store loaded"*) break ;;
    esac
  done
  local ms=$(( ($(date +%s%N) - start) / 1000000 ))
  local kb=$(awk '/VmRSS/ { print $2 }' "/proc/$ENGINE_PID/status")
  local peak=$(awk '/VmHWM/ { print $2 }' "/proc/$ENGINE_PID/status")
  echo quit >&"${ENGINE[1]}"
  wait "$ENGINE_PID" || true
  echo "$kb $ms $readyMs $peak"
}
read -r emptyKb _ _ emptyPeak <<< "$(rss_after_load empty)"
read -r fullKb loadMs readyMs fullPeak <<< "$(rss_after_load full)"
echo "isready answered after: $readyMs ms"
echo "load of the store: $loadMs ms ($(python3 -c "print(f'{$(stat -c %s "$work/store.bin") / 1048576 / max($loadMs, 1) * 1000:.0f}')") MB/s)"
echo "memory: $(( (fullKb - emptyKb) * 1024 / positions )) bytes per position, $(( (fullKb - emptyKb) * 1024 / records )) per record ($(( (fullKb - emptyKb) / 1024 )) MB for $positions positions)"
echo "peak memory: $(( (fullPeak - emptyPeak) / 1024 )) MB above an empty store"

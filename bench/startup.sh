#!/usr/bin/env bash
# Start-up cost of each engine given (default: build/ostrevan, built first,
# and Ethereal 12 when installed): the wall time of
#   printf 'uci\nisready\nquit\n' | ENGINE
# over alternating runs (A B A B ...), so that a change of machine load hits
# every engine alike, and the resident memory once it has answered readyok
# (VmRSS, and VmHWM, its peak so far). Prints each engine's median and spread
# of the wall time and of the processor time, and the per-round ratios of
# each engine's times to the first one's.
# Usage: bench/startup.sh [runs (40)] [engine...]
source "$(dirname "$0")/../scripts/usage.sh" "$@"
set -euo pipefail
source "$(dirname "$0")/common.sh"
runs=${1:-40}
shift || true
engines=("$@")
if [ ${#engines[@]} -eq 0 ]; then
  JOBS=$BENCH_JOBS bash scripts/build.sh >/dev/null
  engines=(./build/ostrevan)
  [ -x /usr/games/ethereal-chess ] && engines+=(/usr/games/ethereal-chess)
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# "wall cpu" microseconds of one start-up to readyok and exit; the
# processor time (user + system) barely moves with the machine's load
startup_us() {
  local t0 t1 cpu
  t0=$(date +%s%N)
  cpu=$( { TIMEFORMAT='%U %S'; time (printf 'uci\nisready\nquit\n' | "$1" >/dev/null 2>&1); } 2>&1 )
  t1=$(date +%s%N)
  awk -v w=$(( (t1 - t0) / 1000 )) -v c="$cpu" 'BEGIN {split(c, s, " "); printf "%d %d\n", w, (s[1] + s[2]) * 1e6}'
}

# "VmRSS VmHWM" in MiB once the engine has answered readyok
resident() {
  local engine=$1 line pid rss hwm
  coproc ENGINE { exec "$engine" 2>/dev/null; }
  pid=$ENGINE_PID
  echo uci >&"${ENGINE[1]}"
  echo isready >&"${ENGINE[1]}"
  while read -r line <&"${ENGINE[0]}"; do [ "$line" = readyok ] && break; done
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
  hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
  echo quit >&"${ENGINE[1]}"
  wait "$pid" || true
  awk -v r="$rss" -v h="$hwm" 'BEGIN {printf "%.1f %.1f\n", r / 1024, h / 1024}'
}

n=${#engines[@]}
for e in "${engines[@]}"; do startup_us "$e" >/dev/null; done # warm the page cache
for ((r = 0; r < runs; r++)); do
  for ((i = 0; i < n; i++)); do
    echo "$r $i $(startup_us "${engines[$i]}")" >> "$out/times"
  done
done

echo "start-up to readyok and exit: $runs alternating runs each (load average $(cut -d' ' -f1-3 /proc/loadavg))"
# median and quartiles of column c of the rows of engine e (or of ratios)
stats='function sort(v, c,   i, j, x) { for (i = 2; i <= c; i++) { x = v[i]; for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]; v[j + 1] = x } }
       function med(v, c) { return v[int((c + 1) / 2)] }'
for ((i = 0; i < n; i++)); do
  read -r rss hwm < <(resident "${engines[$i]}")
  awk -v e="$i" -v name="${engines[$i]}" -v rss="$rss" -v hwm="$hwm" "$stats"'
    $2 == e { w[++c] = $3 / 1000; p[c] = $4 / 1000 }
    END {
      sort(w, c); sort(p, c)
      printf "%s: wall ms median %.1f (min %.1f, max %.1f), processor ms median %.1f (min %.1f, max %.1f); after readyok VmRSS %s MiB, VmHWM %s MiB\n",
             name, med(w, c), w[1], w[c], med(p, c), p[1], p[c], rss, hwm
    }' "$out/times"
done
for ((i = 1; i < n; i++)); do
  awk -v e="$i" -v a="${engines[0]}" -v b="${engines[$i]}" "$stats"'
    $2 == 0 { w0[$1] = $3; p0[$1] = $4 } $2 == e { w[$1] = $3; p[$1] = $4 }
    END {
      for (r in w) if (w[r] > 0 && p[r] > 0) { qw[++c] = w0[r] / w[r]; qp[c] = p0[r] / p[r] }
      sort(qw, c); sort(qp, c)
      printf "%s / %s: wall time median ratio %.2f (quartiles %.2f - %.2f), processor time %.2f (%.2f - %.2f), %d rounds\n",
             a, b, med(qw, c), qw[int((c + 3) / 4)], qw[int((3 * c + 3) / 4)],
             med(qp, c), qp[int((c + 3) / 4)], qp[int((3 * c + 3) / 4)], c
    }' "$out/times"
done

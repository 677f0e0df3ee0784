#!/usr/bin/env bash
# The bench signature must equal the last "Bench: N" line of the commit
# history: a commit that changes search or evaluation states its new count.
# Usage: scripts/check_bench.sh [engine binary] (default build-release/ostrevan)
source "$(dirname "$0")/usage.sh" "$@"
set -euo pipefail
cd "$(dirname "$0")/.."
engine=${1:-build-release/ostrevan}

# The whole log is read first: grep stopping early would fail the pipe
history=$(git log --format=%B 2>/dev/null || true)
expected=$(grep -m1 -E '^Bench: [0-9]+\s*$' <<<"$history" | grep -oE '[0-9]+' || true)
if [ -z "$expected" ]; then
  echo "bench signature: no \"Bench: N\" line in the history (not a git checkout?), not checked"
  exit 0
fi
# The bench's own errors go to the count's pipe: name a missing engine here
if [ ! -x "$engine" ]; then
  echo "bench signature: no engine at $engine (scripts/test.sh builds build-release/; or name one)" >&2
  exit 1
fi
actual=$(printf 'bench\nquit\n' | "$engine" 2>&1 >/dev/null | awk '/Nodes searched/ {print $4}')
if [ "$actual" != "$expected" ]; then
  echo "bench signature: $actual nodes, but the last \"Bench:\" line of the history says $expected" >&2
  echo "(state \"Bench: $actual\" in the message of the commit that changes it)" >&2
  exit 1
fi
echo "bench signature: $actual, as the history states"

#!/usr/bin/env bash
# Runs the protocol fuzz (tests/fuzz/protocol_fuzz.py) for longer than the
# test script does; its --help tells what it sends and counts.
# Usage: bench/protocol_fuzz.sh [seconds] [build dirs, comma-separated] [workers] [seed]
# (defaults: 60, build-asan, 2, the current time).
source "$(dirname "$0")/../scripts/usage.sh" "$@"
set -euo pipefail
exec python3 "$(dirname "$0")/../tests/fuzz/protocol_fuzz.py" "$@"

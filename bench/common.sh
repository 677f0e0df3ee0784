# Sourced by the bench scripts. Every benchmark runs the optimised build in
# build/ (the folder of scripts/build.sh); a variant of it goes to
# build-<variant>/. Sourcing moves to the repository root.
# Usage: bench/common.sh --help (this text); in a bench script:
#   source "$(dirname "$0")/common.sh"
# Run on its own, it prints this text.
[ "${BASH_SOURCE[0]}" != "$0" ] || source "$(dirname "$0")/../scripts/usage.sh" --help
cd "$(dirname "${BASH_SOURCE[0]}")/.."
BENCH_BUILD=build
# Compile jobs: JOBS, as for scripts/build.sh, or up to 6
BENCH_JOBS=${JOBS:-$(( $(nproc) < 6 ? $(nproc) : 6 ))}

# bench_build TARGET... [-- CMAKE_ARGS...] builds the targets in $BENCH_BUILD.
bench_build() {
  local targets=() args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do targets+=("$1"); shift; done
  [ $# -gt 0 ] && shift && args=("$@")
  cmake -S . -B "$BENCH_BUILD" -DCMAKE_BUILD_TYPE=Release "${args[@]}" >/dev/null
  cmake --build "$BENCH_BUILD" -j"$BENCH_JOBS" --target "${targets[@]}" >/dev/null
}

# bench_run ENGINE "BENCH ARGS" prints "nodes nps" of one bench run of an engine;
# with BENCH_CORE set, the engine runs pinned to that core.
bench_run() {
  local engine=$1 args=$2 pin=()
  [ -n "${BENCH_CORE:-}" ] && pin=(taskset -c "$BENCH_CORE")
  printf 'bench %s\nquit\n' "$args" | "${pin[@]}" "$engine" 2>&1 >/dev/null |
    awk '/Nodes searched/ {n=$4} /Nodes\/second/ {s=$3} END {print n, s}'
}

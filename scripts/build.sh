#!/usr/bin/env bash
# Builds the engine in build/ (Release, optimised for this machine) with
# link-time optimisation, guided by a profile: an instrumented build runs
# "bench", then the engine is rebuilt with the profile it wrote. When the
# compiler cannot do that, the build without a profile is left in place, and
# without link-time optimisation when that fails too. Extra arguments go to
# cmake, e.g. -DOSTREVAN_PGO=off for a build without a profile only,
# -DOSTREVAN_LTO=OFF, -DOSTREVAN_ARCH=x86-64. The compiler comes from CXX as
# usual for cmake. OSTREVAN_BUILD_DIR names another build folder (the root
# Makefile's); OSTREVAN_NO_SETUP=1 skips the package check.
# Usage: scripts/build.sh [cmake arguments...]
source "$(dirname "$0")/usage.sh" "$@"
set -euo pipefail
cd "$(dirname "$0")/.."
[ -n "${OSTREVAN_NO_SETUP:-}" ] || bash scripts/setup.sh
dir=$(realpath -m "${OSTREVAN_BUILD_DIR:-build}")
profile="$dir/pgo"

# Under make -jN (the root Makefile) the build joins make's job server;
# otherwise it takes every core, or JOBS
parallel=(-j"${JOBS:-$(nproc)}")
[[ -z ${JOBS:-} && ${MAKEFLAGS:-} == *jobserver* ]] && parallel=()

# The CPU target and the network are given every time (an argument wins):
# the folder's cache would keep those of an earlier run with other arguments
configure() {
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DOSTREVAN_PGO_DIR="$profile" \
        -DOSTREVAN_LTO=ON -DOSTREVAN_ARCH=native -DOSTREVAN_NETWORK="$PWD/networks/default.nnue" \
        "$@" >/dev/null
}

build() {
  cmake --build "$dir" "${parallel[@]}" --target ostrevan
}

plain() {
  echo "Profile-guided build failed: building without a profile" >&2
  if ! { configure -DOSTREVAN_PGO=off "${args[@]}" && build; }; then
    echo "Link-time optimised build failed: building without it" >&2
    configure -DOSTREVAN_PGO=off -DOSTREVAN_LTO=OFF "${args[@]}"
    build
  fi
}

args=("$@")
for a in "${args[@]}"; do
  if [[ $a == -DOSTREVAN_PGO=* ]]; then
    configure "${args[@]}"
    build
    exit 0
  fi
done

rm -rf "$profile"
mkdir -p "$profile"
if ! { configure -DOSTREVAN_PGO=generate "${args[@]}" && build; }; then
  plain; exit 0
fi

# The training run: the default bench list covers both evaluations
if ! printf 'bench\nquit\n' | "$dir/ostrevan" >/dev/null 2>&1; then
  plain; exit 0
fi

# Clang leaves raw profiles to merge; GCC's are used as they are
if ls "$profile"/*.profraw >/dev/null 2>&1; then
  merger=$(command -v llvm-profdata || true)
  cxx=$(awk -F= '/^CMAKE_CXX_COMPILER:/ {print $2}' "$dir/CMakeCache.txt")
  version=$("$cxx" --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1)
  [ -n "$version" ] && command -v "llvm-profdata-$version" >/dev/null && merger=llvm-profdata-$version
  if [ -z "$merger" ] || ! "$merger" merge -o "$profile/merged.profdata" "$profile"/*.profraw; then
    plain; exit 0
  fi
fi

if ! { configure -DOSTREVAN_PGO=use "${args[@]}" && build; }; then
  plain; exit 0
fi

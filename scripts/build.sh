#!/usr/bin/env bash
# Builds the engine in build/ (Release, optimised for this machine), guided
# by a profile: an instrumented build runs "bench", then the engine is
# rebuilt with the profile it wrote. When the compiler cannot do that, the
# plain build is left in place. Extra arguments go to cmake, e.g.
# -DOSTREVAN_PGO=off for a plain build only, -DOSTREVAN_ARCH=x86-64.
# The compiler comes from CXX as usual for cmake.
# Usage: scripts/build.sh [cmake arguments...]
source "$(dirname "$0")/usage.sh" "$@"
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=${JOBS:-$(nproc)}
dir=build
profile="$PWD/$dir/pgo"

configure() {
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DOSTREVAN_PGO_DIR="$profile" "$@" >/dev/null
}

plain() {
  echo "Profile-guided build failed: building without a profile" >&2
  configure -DOSTREVAN_PGO=off "${args[@]}"
  cmake --build "$dir" -j"$jobs" --target ostrevan
}

args=("$@")
for a in "${args[@]}"; do
  if [[ $a == -DOSTREVAN_PGO=* ]]; then
    configure "${args[@]}"
    cmake --build "$dir" -j"$jobs" --target ostrevan
    exit 0
  fi
done

rm -rf "$profile"
mkdir -p "$profile"
if ! { configure -DOSTREVAN_PGO=generate "${args[@]}" &&
       cmake --build "$dir" -j"$jobs" --target ostrevan; }; then
  plain; exit 0
fi

# The training run: the default bench list covers both evaluations
if ! printf 'bench\nquit\n' | "./$dir/ostrevan" >/dev/null 2>&1; then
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

if ! { configure -DOSTREVAN_PGO=use "${args[@]}" &&
       cmake --build "$dir" -j"$jobs" --target ostrevan; }; then
  plain; exit 0
fi

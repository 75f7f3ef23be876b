#!/usr/bin/env bash
# Sort and filter of a synthetic million-record result set, as the window does them (header click,
# filter box). Builds the release window library (build/release-gui) if needed and a small timing
# program against it. Usage: bench/ui/bench_results.sh [RECORDS]
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VANTREL_RELEASE_GUI_BUILD:-$repo/build/release-gui}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_GUI=ON >/dev/null
fi
cmake --build "$build" --target vantrel_ui -j2 >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# One library per source folder; the group lets the linker take them in any order.
g++ -std=c++20 -O2 -fPIC -I"$repo/src" -I"$build/generated" $(pkg-config --cflags Qt6Core) \
  "$repo/bench/ui/bench_results_main.cpp" -Wl,--start-group "$build"/src/*/libvantrel_*.a -Wl,--end-group \
  $(pkg-config --libs Qt6Core) -lfmt -lpthread -o "$work/bench_results"
"$work/bench_results" "$@"

#!/usr/bin/env bash
# Direct FAT32 scan against `fls -r -d -p -m / -f fat` on the image of make_big_fat32.sh.
# Builds the release core (build/release) if needed and a small timing program against it, then
# prints the best of RUNS runs of each and the ratio. The page cache is warm for both.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VANTREL_RELEASE_BUILD:-$repo/build/release}"
img="${1:-${VANTREL_BENCH_DIR:-/var/tmp/vantrel-bench}/fat32-50k.img}"
runs="${RUNS:-5}"
[ -f "$img" ] || bash "$repo/bench/fat32/make_big_fat32.sh"
if [ ! -f "$build/libvantrel_core.a" ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_GUI=OFF >/dev/null
  cmake --build "$build" --target vantrel_core -j2 >/dev/null
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O2 -I"$repo/src" -I"$build/generated" "$repo/bench/fat32/bench_fat32_main.cpp" \
  "$build/libvantrel_core.a" "$build/src/source/libvantrel_source.a" \
  $(pkg-config --libs zlib $(for l in libewf libvmdk libvhdi; do pkg-config --exists $l && echo $l; done)) \
  -lfmt -lpthread -o "$work/bench_fat32"

# Both wall-clock and CPU (user + system) milliseconds: the machine is shared, and a busy neighbour
# stretches wall-clock time of either program while CPU time stays put.
best() { sort -n | head -1; }
times_of() {  # prints "wall_ms cpu_ms"
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null
  awk '{ printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000 }' "$work/time"
}
measure() {  # best wall and best CPU over $runs runs
  local out
  out="$(for _ in $(seq "$runs"); do times_of "$@"; done)"
  echo "$(cut -d' ' -f1 <<<"$out" | best) $(cut -d' ' -f2 <<<"$out" | best)"
}

fls_count=$(fls -r -d -p -m / -f fat "$img" | grep -c ' (deleted)|' || true)
read -r fls_wall fls_cpu <<<"$(measure fls -r -d -p -m / -f fat "$img")"
read -r ours_wall ours_cpu <<<"$(measure "$work/bench_fat32" "$img")"
read -r logged_wall logged_cpu <<<"$(measure "$work/bench_fat32" "$img" "$work/debug.log")"
ours_count=$("$work/bench_fat32" "$img" | sed -E 's/found=([0-9]+).*/\1/')

echo "image: $img (best of $runs runs; wall / CPU milliseconds)"
echo "fls -r -d -p -m / -f fat:  ${fls_wall} / ${fls_cpu} ms (${fls_count} deleted entries, folders included)"
echo "direct FAT32 scan:         ${ours_wall} / ${ours_cpu} ms (${ours_count} deleted files)"
echo "  with the debug log file: ${logged_wall} / ${logged_cpu} ms ($(wc -l < "$work/debug.log") lines)"
awk -v fw="$fls_wall" -v fc="$fls_cpu" -v ow="$ours_wall" -v oc="$ours_cpu" -v lw="$logged_wall" -v lc="$logged_cpu" '
  function ratio(a, b) { return a / (b > 0 ? b : 1) }
  BEGIN { printf "speed-up over fls:         %.1fx wall, %.1fx CPU (engine); %.1fx wall, %.1fx CPU (with debug log)\n",
          ratio(fw, ow), ratio(fc, oc), ratio(fw, lw), ratio(fc, lc) }'

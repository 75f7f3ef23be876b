#!/usr/bin/env bash
# Scan time and peak RSS on crafted damage whose cost must stay linear:
#   - NTFS deleted files whose parents form one chain (record k's parent is record k-1, names of 200
#     characters), of 1,000, 10,000 and 100,000 records; goal: 10,000 in under 2 s and 100 MB;
#   - the FAT32 lost-folder search over 2,000 free folder clusters whose ".." and subfolder entries
#     form rings.
# Builds the release core (build/release) if needed and bench_damage_main.cpp against it; the volumes
# are made in a scratch folder and removed at the end. Each scan runs as a process of its own.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VANTREL_RELEASE_BUILD:-$repo/build/release}"
if [ ! -f "$build/libvantrel_core.a" ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_GUI=OFF >/dev/null
  cmake --build "$build" --target vantrel_core -j2 >/dev/null
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O2 -I"$repo/src" -I"$repo/tests" -I"$build/generated" "$repo/bench/damage/bench_damage_main.cpp" \
  "$build/libvantrel_core.a" "$build/src/source/libvantrel_source.a" \
  $(pkg-config --libs zlib $(for l in libewf libvmdk libvhdi; do pkg-config --exists $l && echo $l; done)) \
  -lfmt -lpthread -o "$work/bench_damage"

echo "NTFS parent chains (names of 200 characters):"
for n in 1000 10000 100000; do
  "$work/bench_damage" chain "$n" "$work/chain.img"
  printf '  %7d records: %s\n' "$n" "$("$work/bench_damage" scan-ntfs "$work/chain.img")"
done
echo "FAT32 lost-folder search, free folder clusters in rings:"
"$work/bench_damage" rings 2000 "$work/rings.img"
printf '  %7d clusters: %s\n' 2000 "$("$work/bench_damage" scan-fat32 "$work/rings.img")"

#!/usr/bin/env bash
# Times `vantrel-cli recover` (release build) against The Sleuth Kit's tsk_recover on the same files:
#  - the small deleted files below Users/user00 and Users/user01 of the big NTFS image
#    (bench/ntfs/make_big_ntfs.sh; 2,000 of them with its 40,000 files), tsk_recover -d on those
#    two folders;
#  - 6 deleted files of 150 MiB (make_large_ntfs.sh), also against cat-ing the same bytes into
#    the same output file system, with the page cache warm and dropped before each run.
# Prints files per second and MB/s for each, the ratios, and compares the SHA-256 of a sample of
# recovered files with icat's output. Best of 3 runs. Ours makes each file's bytes reach the disk
# before it names the file; tsk_recover does not, so it is also timed with a sync after it.
# Dropping the page cache needs root. VANTREL_BENCH_SMALL=0 leaves the small files out.
set -euo pipefail

REPO=$(cd "$(dirname "$0")/../.." && pwd)
DIR=${VANTREL_BENCH_DIR:-/var/tmp/vantrel-bench}
SMALL=$DIR/ntfs-200k.img
LARGE=$DIR/ntfs-large.img
BUILD=${VANTREL_RELEASE_BUILD:-$REPO/build/bench-release}
OUT=${VANTREL_BENCH_OUT:-$DIR/recover-out}
RUNS=3

[[ ${VANTREL_BENCH_SMALL:-1} == 0 || -f "$SMALL" ]] || "$REPO/bench/ntfs/make_big_ntfs.sh" "$SMALL"
[[ -f "$LARGE" ]] || "$REPO/bench/recovery/make_large_ntfs.sh" "$LARGE"
cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_GUI=OFF -DVANTREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target vantrel-cli >/dev/null
CLI="$BUILD/bin/vantrel-cli"

# Best wall time in seconds of RUNS runs of a shell command; the output folder is emptied first, and
# with COLD=1 the page cache is dropped.
COLD=0
best() {
  local best=""
  for _ in $(seq $RUNS); do
    rm -rf "$OUT" && mkdir -p "$OUT"
    sync
    if [[ $COLD == 1 ]]; then echo 3 > /proc/sys/vm/drop_caches; fi
    local start end t
    start=$(date +%s.%N)
    bash -c "$1" >/dev/null 2>&1
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [[ -z "$best" ]] || (( $(echo "$t < $best" | bc -l) )); then best=$t; fi
  done
  echo "$best"
}

count_files() { find "$1" -type f ! -name 'recovery-manifest*.csv' | wc -l; }
count_bytes() { find "$1" -type f ! -name 'recovery-manifest*.csv' -printf '%s\n' | awk '{s += $1} END {printf "%d\n", s}'; }

# The same sample of recovered files, read again with icat -R, must hash the same.
check_sample() {
  local image=$1 manifest=$2 checked=0 differ=0
  while IFS=, read -r _ recovered inode _ _ _ sha _ result _; do
    [[ "$result" == OK ]] || continue
    [[ $(icat -R "$image" "$inode" | sha256sum | cut -d' ' -f1) == "$sha" ]] || differ=$((differ + 1))
    checked=$((checked + 1))
  done < <(tail -n +2 "$manifest" | awk 'NR % 500 == 1 || NR <= 20')
  echo "sample of $checked files: $differ differ from icat -R"
}

uptime_load() { cut -d' ' -f1-3 /proc/loadavg; }

# --- small files ---
if [[ ${VANTREL_BENCH_SMALL:-1} != 0 ]]; then
cat "$SMALL" >/dev/null
DIR0=$(ifind -n /Users/user00 "$SMALL")
DIR1=$(ifind -n /Users/user01 "$SMALL")
T_OURS=$(best "'$CLI' recover --where image --select 'Users/user00/*' --select 'Users/user01/*' --out '$OUT' '$SMALL'")
rm -rf "$OUT" && mkdir -p "$OUT"
"$CLI" recover --where image --select 'Users/user00/*' --select 'Users/user01/*' --out "$OUT" "$SMALL" >/dev/null
N_OURS=$(count_files "$OUT"); B_OURS=$(count_bytes "$OUT")
SAMPLE=$(check_sample "$SMALL" "$OUT/recovery-manifest.csv")
T_TSK=$(best "tsk_recover -d $DIR0 '$SMALL' '$OUT/a' && tsk_recover -d $DIR1 '$SMALL' '$OUT/b'")
# Ours finds the files by their paths; tsk_recover needs the folders' inodes, found with ifind.
T_TSK_IFIND=$(best "tsk_recover -d \$(ifind -n /Users/user00 '$SMALL') '$SMALL' '$OUT/a' && tsk_recover -d \$(ifind -n /Users/user01 '$SMALL') '$SMALL' '$OUT/b'")
rm -rf "$OUT" && mkdir -p "$OUT"
tsk_recover -d "$DIR0" "$SMALL" "$OUT/a" >/dev/null && tsk_recover -d "$DIR1" "$SMALL" "$OUT/b" >/dev/null
N_TSK=$(count_files "$OUT")

echo "load average: $(uptime_load)"
printf 'small files     vantrel-cli recover %6d files %8.2f s %9.0f files/s %7.1f MB/s\n' "$N_OURS" "$T_OURS" \
  "$(echo "$N_OURS / $T_OURS" | bc -l)" "$(echo "$B_OURS / $T_OURS / 1000000" | bc -l)"
printf '                tsk_recover         %6d files %8.2f s %9.0f files/s\n' "$N_TSK" "$T_TSK" \
  "$(echo "$N_TSK / $T_TSK" | bc -l)"
printf '                tsk_recover + ifind %6d files %8.2f s %9.0f files/s\n' "$N_TSK" "$T_TSK_IFIND" \
  "$(echo "$N_TSK / $T_TSK_IFIND" | bc -l)"
printf '                ratio (ours/tsk, files per second) %.2f (target >= 1); with ifind %.2f\n' \
  "$(echo "($N_OURS / $T_OURS) / ($N_TSK / $T_TSK)" | bc -l)" "$(echo "($N_OURS / $T_OURS) / ($N_TSK / $T_TSK_IFIND)" | bc -l)"
echo "                $SAMPLE"
fi

# --- 6 large files ---
cat "$LARGE" >/dev/null
T_OURS=$(best "'$CLI' recover --where image --out '$OUT' '$LARGE'")
rm -rf "$OUT" && mkdir -p "$OUT/ours"
"$CLI" recover --where image --out "$OUT/ours" "$LARGE" >/dev/null
N_OURS=$(count_files "$OUT/ours"); B_OURS=$(count_bytes "$OUT/ours")
SAMPLE=$(check_sample "$LARGE" "$OUT/ours/recovery-manifest.csv")
# cat-ing the same bytes into the same file system: the floor for writing them out.
mv "$OUT/ours" "$DIR/recover-source"
T_CAT=$(best "for f in '$DIR'/recover-source/Videos/*.mp4; do cat \"\$f\" > '$OUT'/\$(basename \"\$f\"); done")
rm -rf "$DIR/recover-source"
T_TSK=$(best "tsk_recover '$LARGE' '$OUT/tsk'")
T_TSK_SYNC=$(best "tsk_recover '$LARGE' '$OUT/tsk' && sync")
COLD=1
T_OURS_COLD=$(best "'$CLI' recover --where image --out '$OUT' '$LARGE'")
T_TSK_COLD=$(best "tsk_recover '$LARGE' '$OUT/tsk'")
T_TSK_SYNC_COLD=$(best "tsk_recover '$LARGE' '$OUT/tsk' && sync")
COLD=0

mbs() { echo "$B_OURS / $1 / 1000000" | bc -l; }
echo "load average: $(uptime_load)"
printf 'large files     vantrel-cli recover %6d files\n' "$N_OURS"
printf '  page cache warm:    ours %7.2f s %7.1f MB/s   tsk_recover %7.2f s %7.1f MB/s   ratio %.2f (target >= 0.9)\n' \
  "$T_OURS" "$(mbs "$T_OURS")" "$T_TSK" "$(mbs "$T_TSK")" "$(echo "$T_TSK / $T_OURS" | bc -l)"
printf '                      tsk_recover + sync %7.2f s %7.1f MB/s   ratio %.2f\n' \
  "$T_TSK_SYNC" "$(mbs "$T_TSK_SYNC")" "$(echo "$T_TSK_SYNC / $T_OURS" | bc -l)"
printf '                      cat the same bytes %7.2f s %7.1f MB/s   ratio ours/cat %.2f\n' \
  "$T_CAT" "$(mbs "$T_CAT")" "$(echo "$T_OURS / $T_CAT" | bc -l)"
printf '  page cache dropped: ours %7.2f s %7.1f MB/s   tsk_recover %7.2f s %7.1f MB/s   ratio %.2f (target >= 0.9)\n' \
  "$T_OURS_COLD" "$(mbs "$T_OURS_COLD")" "$T_TSK_COLD" "$(mbs "$T_TSK_COLD")" "$(echo "$T_TSK_COLD / $T_OURS_COLD" | bc -l)"
printf '                      tsk_recover + sync %7.2f s %7.1f MB/s   ratio %.2f\n' \
  "$T_TSK_SYNC_COLD" "$(mbs "$T_TSK_SYNC_COLD")" "$(echo "$T_TSK_SYNC_COLD / $T_OURS_COLD" | bc -l)"
echo "                $SAMPLE"
rm -rf "$OUT"

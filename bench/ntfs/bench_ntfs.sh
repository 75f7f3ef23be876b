#!/usr/bin/env bash
# Times `vantrel-cli scan` (release build) against The Sleuth Kit and ntfs-3g's tools on the large
# image that make_big_ntfs.sh builds (once), and prints medians of 5 runs, the ratios and the peak
# memory of the scan per MFT record. Targets: scan >= 30x faster than `fls -r -d -p -m /`, faster than
# `ntfsundelete -s`, at most 3x the time of `icat IMAGE 0 > /dev/null`, at most 150 bytes of peak
# RSS per MFT record.
set -euo pipefail

REPO=$(cd "$(dirname "$0")/../.." && pwd)
IMAGE=${1:-${VANTREL_BENCH_DIR:-/var/tmp/vantrel-bench}/ntfs-200k.img}
BUILD=${VANTREL_RELEASE_BUILD:-$REPO/build/bench-release}
RUNS=5

[[ -f "$IMAGE" ]] || "$REPO/bench/ntfs/make_big_ntfs.sh" "$IMAGE"

cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_GUI=OFF -DVANTREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target vantrel-cli >/dev/null
CLI="$BUILD/bin/vantrel-cli"
SCAN="'$CLI' scan --where image --format csv '$IMAGE'"

# Median wall time in seconds of RUNS runs of a shell command (output discarded).
median() {
  local times=()
  for _ in $(seq $RUNS); do
    local start end
    start=$(date +%s.%N)
    bash -c "$1" >/dev/null 2>&1
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -g | sed -n "$(( (RUNS + 1) / 2 ))p"
}

cat "$IMAGE" >/dev/null  # warm the page cache: every tool then reads from memory
LOG=$("$CLI" scan --where image --format csv --verbose "$IMAGE" 2>&1 >/dev/null | grep -E "geometry|scan complete")
echo "$LOG"
RECORDS=$(sed -n 's/.*mft_records=\([0-9]*\).*/\1/p' <<<"$LOG")

T_SCAN=$(median "$SCAN")
T_FLS=$(median "fls -r -d -p -m / '$IMAGE'")
T_UNDELETE=$(median "ntfsundelete -s '$IMAGE'")
T_ICAT=$(median "icat '$IMAGE' 0")
PEAK_KB=$(/usr/bin/time -f %M -o /dev/stdout bash -c "exec $SCAN >/dev/null" | tail -1)

printf 'image              %s (%s MFT records)\n' "$IMAGE" "$RECORDS"
printf 'vantrel-cli scan   %8.3f s\n' "$T_SCAN"
printf 'fls -r -d -p -m /  %8.3f s   ratio fls/scan       %6.1f (target >= 30)\n' "$T_FLS" "$(echo "$T_FLS / $T_SCAN" | bc -l)"
printf 'ntfsundelete -s    %8.3f s   ratio undelete/scan  %6.1f (target > 1)\n' "$T_UNDELETE" "$(echo "$T_UNDELETE / $T_SCAN" | bc -l)"
printf 'icat IMAGE 0       %8.3f s   ratio scan/icat      %6.2f (target <= 3)\n' "$T_ICAT" "$(echo "$T_SCAN / $T_ICAT" | bc -l)"
printf 'peak RSS           %8d KiB %6.1f bytes per MFT record (target <= 150)\n' "$PEAK_KB" "$(echo "$PEAK_KB * 1024 / $RECORDS" | bc -l)"

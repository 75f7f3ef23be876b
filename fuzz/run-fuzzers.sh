#!/usr/bin/env bash
# Builds the libFuzzer targets in build/fuzz (clang, AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each for TIME_PER_TARGET seconds, one at a time, on a scratch copy of its committed corpus
# (new inputs go to build/fuzz/corpus/<target>, or below $VANTREL_FUZZ_WORK; crashes to
# build/fuzz/artifacts/). Usage:
#   fuzz/run-fuzzers.sh [TIME_PER_TARGET=60] [target...]
# Exits non-zero when a target finds a crash, a leak, a timeout or an out-of-memory input.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(dirname "$HERE")
BUILD=${VANTREL_FUZZ_BUILD:-$REPO/build/fuzz}
TIME=${1:-60}
shift || true

CC=clang CXX=clang++ cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTREL_FUZZ=ON -DVANTREL_BUILD_GUI=OFF -DVANTREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target vantrel_fuzzers -j"${VANTREL_FUZZ_JOBS:-2}"

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for bin in "$BUILD"/fuzz/fuzz_*; do
    [[ -x $bin && -f $bin ]] && targets+=("$(basename "$bin")")
  done
fi

# Per-target options: whole-volume targets get a size cap that keeps each input fast.
options_for() {
  case $1 in
    # Whole volumes: every FAT32 input is walked, then its free clusters searched for lost folders.
    fuzz_ntfs_volume | fuzz_fat32_volume) echo "-max_len=524288 -timeout=60 -rss_limit_mb=2048" ;;
    fuzz_partition_table | fuzz_boot_sector) echo "-max_len=131072 -timeout=10" ;;
    fuzz_leftover_record | fuzz_exfat_entry_set) echo "-max_len=65536 -timeout=5" ;;
    fuzz_mft_record) echo "-max_len=4097 -timeout=5" ;;
    fuzz_fat32_dir) echo "-max_len=65537 -timeout=5" ;;
    *) echo "-max_len=16384 -timeout=5" ;;
  esac
}

mkdir -p "$BUILD/artifacts"
failed=()
for target in "${targets[@]}"; do
  work="${VANTREL_FUZZ_WORK:-$BUILD/corpus}/$target"
  mkdir -p "$work"
  seeds="$HERE/corpus/$target"
  dict="$HERE/dict/$target.dict"
  extra=()
  [[ -f $dict ]] && extra+=("-dict=$dict")
  echo "== $target: ${TIME}s"
  # shellcheck disable=SC2046
  if ! /usr/bin/time -f "cpu_seconds: %U user + %S sys" -o "$BUILD/$target.time" \
      "$BUILD/fuzz/$target" $(options_for "$target") "${extra[@]}" -max_total_time="$TIME" \
      -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$target-" "$work" "$seeds" \
      2>"$BUILD/$target.log"; then
    failed+=("$target")
    tail -n 60 "$BUILD/$target.log"
  else
    grep -E "^stat::(number_of_executed_units|peak_rss_mb)|^#[0-9]+ *DONE" "$BUILD/$target.log" || true
    cat "$BUILD/$target.time"
  fi
done
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "FAILED: ${failed[*]} (inputs in $BUILD/artifacts)" >&2
  exit 1
fi
echo "All fuzz targets ran clean."

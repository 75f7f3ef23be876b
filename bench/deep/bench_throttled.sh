#!/usr/bin/env bash
# The deep scan against dd on a medium as slow as a card or a USB disk: the carving bench's card
# image behind a read-only loop device whose reads are throttled to $VANTREL_BENCH_MBPS MB/s
# (default 300) by the block I/O controller (cgroup v2 io.max, else v1 blkio). Both read with the
# page cache dropped; best of $VANTREL_BENCH_RUNS. Prints each time, the deep scan's share of dd's
# rate and the bytes each read from the device. Needs root; run bench_carving.sh first to make
# the image.
set -euo pipefail

. "$(dirname "$0")/bench_common.sh"
IMAGE=$DIR/card-2g.img
MBPS=${VANTREL_BENCH_MBPS:-300}
[[ -f "$IMAGE" ]] || { echo "no $IMAGE: run bench_carving.sh first" >&2; exit 1; }
release_build vantrel-cli vantrel-reader

LOOP=$(losetup -r -f --show "$IMAGE")
MAJMIN=$(lsblk -dno MAJ:MIN "$LOOP" | tr -d ' ')
if [[ -f /sys/fs/cgroup/cgroup.controllers ]]; then
  CG=/sys/fs/cgroup/vantrel-bench
  mkdir -p "$CG"
  echo "+io" > /sys/fs/cgroup/cgroup.subtree_control
  echo "$MAJMIN rbps=$((MBPS * 1000000))" > "$CG/io.max"
else
  CG=/sys/fs/cgroup/blkio/vantrel-bench
  mkdir -p "$CG"
  echo "$MAJMIN $((MBPS * 1000000))" > "$CG/blkio.throttle.read_bps_device"
fi
trap 'losetup -d "$LOOP"; rmdir "$CG" 2>/dev/null || true' EXIT

sectors_read() { awk '{print $3}' "/sys/block/$(basename "$LOOP")/stat"; }
# Runs a command inside the throttled group; prints its time in seconds and bytes read.
throttled() {
  local before after start end
  drop_cache
  before=$(sectors_read)
  start=$(date +%s.%N)
  bash -c "echo \$\$ > '$CG/cgroup.procs'; $1" >/dev/null 2>&1
  end=$(date +%s.%N)
  after=$(sectors_read)
  echo "$(echo "$end - $start" | bc -l) $(((after - before) * 512))"
}
best_throttled() {
  local best="" line
  for _ in $(seq "$RUNS"); do
    line=$(throttled "$1")
    if [[ -z "$best" ]] || (( $(echo "${line% *} < ${best% *}" | bc -l) )); then best=$line; fi
  done
  echo "$best"
}

dd_r=$(best_throttled "dd if='$LOOP' of=/dev/null bs=4M")
deep_r=$(best_throttled "'$CLI' scan --deep --format csv --log /dev/null '$LOOP'")
mb=$(echo "$(stat -c %s "$IMAGE") / 1048576" | bc -l)
printf 'device: %s throttled to %d MB/s, page cache dropped: %s\n' "$LOOP ($IMAGE)" "$MBPS" "$cold"
printf '%-28s %6.1f s %8.1f MB/s  read %d bytes\n' "dd bs=4M" "${dd_r% *}" "$(echo "$mb / ${dd_r% *}" | bc -l)" "${dd_r#* }"
printf '%-28s %6.1f s %8.1f MB/s  read %d bytes  (%.0f %% of dd)\n' "scan --deep (with carving)" "${deep_r% *}" \
  "$(echo "$mb / ${deep_r% *}" | bc -l)" "${deep_r#* }" "$(echo "100 * ${dd_r% *} / ${deep_r% *}" | bc -l)"

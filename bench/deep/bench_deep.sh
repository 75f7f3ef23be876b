#!/usr/bin/env bash
# The deep scan's pass against a plain sequential read of the same source: `dd bs=4M` and
# `vantrel-cli sources --deep` (the pass and the volume search alone) and `vantrel-cli scan --deep`
# (the whole deep scan) on a 2 GiB image, each with the page cache dropped first (needs root; without
# it the figures are for a warm cache, which the output says). The image is made once outside the
# repository: an NTFS volume filled with files of random bytes, then quick-formatted, so the pass
# meets a full old MFT. Prints MB/s of each and the pass's share of dd's rate (the aim is 80 % or
# more). Best of 3 runs.
set -euo pipefail

. "$(dirname "$0")/bench_common.sh"
IMAGE=$DIR/deep-2g.img

make_image() {
  mkdir -p "$DIR"
  local mnt
  mnt=$(mktemp -d)
  truncate -s 2G "$IMAGE.part"
  mkntfs -F -Q -q -L BENCH "$IMAGE.part" >/dev/null
  ntfs-3g "$IMAGE.part" "$mnt"
  # 1,900 files of 1 MiB of random bytes in 19 folders: the data defeats compression and caching tricks.
  for d in $(seq -w 0 18); do
    mkdir -p "$mnt/d$d"
    for f in $(seq -w 0 99); do head -c 1048576 /dev/urandom > "$mnt/d$d/f$f.bin"; done
  done
  umount "$mnt"
  rmdir "$mnt"
  mkntfs -F -Q -q -L FRESH "$IMAGE.part" >/dev/null
  mv "$IMAGE.part" "$IMAGE"
}

[[ -f "$IMAGE" ]] || make_image
release_build vantrel-cli vantrel-reader


size=$(stat -c %s "$IMAGE")
mb=$(echo "$size / 1048576" | bc -l)
dd_t=$(best "dd if='$IMAGE' of=/dev/null bs=4M")
pass_t=$(best "'$CLI' sources --deep '$IMAGE'")
scan_t=$(best "'$CLI' scan --deep --format csv --log /dev/null '$IMAGE'")
printf 'image: %s (%d MiB), page cache dropped: %s\n' "$IMAGE" "$(echo "$mb / 1" | bc)" "$cold"
printf '%-34s %8.1f MB/s\n' "dd bs=4M" "$(echo "$mb / $dd_t" | bc -l)"
printf '%-34s %8.1f MB/s  (%.0f %% of dd)\n' "sources --deep (pass + volumes)" "$(echo "$mb / $pass_t" | bc -l)" \
  "$(echo "100 * $dd_t / $pass_t" | bc -l)"
printf '%-34s %8.1f MB/s  (%.0f %% of dd)\n' "scan --deep (whole deep scan)" "$(echo "$mb / $scan_t" | bc -l)" \
  "$(echo "100 * $dd_t / $scan_t" | bc -l)"
printf 'results of scan --deep: %d\n' "$("$CLI" scan --deep --format csv --log /dev/null "$IMAGE" | tail -n +2 | wc -l)"

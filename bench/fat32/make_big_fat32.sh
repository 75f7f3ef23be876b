#!/usr/bin/env bash
# Builds, once, a FAT32 image with 51,000 files in 300 folders for bench_fat32.sh:
# ${VANTREL_BENCH_DIR:-/var/tmp/vantrel-bench}/fat32-50k.img (1 GiB, sparse, 4 KiB clusters).
# Folders d000..d299 hold 170 files each with long names; then folders d000..d019 are deleted whole
# (mdeltree) and in every other folder the files whose number ends in 7 are deleted (mdel), which
# leaves about 7,800 deleted files. The tree is written with one recursive mcopy call.
# Needs mkfs.vfat (dosfstools), mtools and python3.
set -euo pipefail
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 TZ=UTC
dir="${VANTREL_BENCH_DIR:-/var/tmp/vantrel-bench}"
img="$dir/fat32-50k.img"
if [ -f "$img" ]; then
  echo "$img exists"
  exit 0
fi
mkdir -p "$dir"
work="$(mktemp -d)"
trap 'rm -rf "$work" "$img.partial"' EXIT

/usr/bin/python3 - "$work/tree" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(300):
    folder = os.path.join(root, f"d{d:03d}")
    os.makedirs(folder)
    for f in range(170):
        with open(os.path.join(folder, f"document number {f:04d} in folder {d:03d}.txt"), "wb") as out:
            out.write(bytes([d % 256, f % 256]) * (50 + (d * 170 + f) % 700))
PY

truncate -s 1G "$img.partial"
mkfs.vfat -F 32 -S 512 -s 8 -n BENCH50K "$img.partial" >/dev/null
mcopy -s -Q -i "$img.partial" "$work"/tree/* ::
deltree=() dels=()
for d in $(seq -w 0 299); do
  d=$(printf %03d $((10#$d)))
  if [ $((10#$d)) -lt 20 ]; then deltree+=("::d$d"); else dels+=("::d$d/document number ???7 in folder $d.txt"); fi
done
mdeltree -i "$img.partial" "${deltree[@]}"
mdel -i "$img.partial" "${dels[@]}"
mv "$img.partial" "$img"
echo "built $img"

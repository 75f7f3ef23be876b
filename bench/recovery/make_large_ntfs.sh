#!/usr/bin/env bash
# Builds, once, an NTFS image for the large-file recovery benchmark: 6 files of 150 MiB,
# written one after another (contiguous, as a camera or a copy leaves them) and then deleted.
# Needs root, /dev/fuse, mkntfs and ntfs-3g. The image is cached outside the repository; an
# existing image is kept unless --force is given.
set -euo pipefail

OUT_DIR=${VANTREL_BENCH_DIR:-/var/tmp/vantrel-bench}
IMAGE=${1:-$OUT_DIR/ntfs-large.img}

if [[ -f "$IMAGE" && "${2:-}" != "--force" ]]; then
  echo "$IMAGE exists; pass --force as second argument to rebuild"
  exit 0
fi
[[ $(id -u) -eq 0 ]] || { echo "needs root (mounts with ntfs-3g)" >&2; exit 1; }
[[ -e /dev/fuse ]] || { echo "needs /dev/fuse" >&2; exit 1; }

mkdir -p "$(dirname "$IMAGE")"
TMP_IMAGE="$IMAGE.partial"
MNT=$(mktemp -d)
cleanup() {
  mountpoint -q "$MNT" && umount "$MNT"
  rmdir "$MNT" 2>/dev/null || true
}
trap cleanup EXIT

rm -f "$TMP_IMAGE"
truncate -s 2G "$TMP_IMAGE"
mkntfs -F -Q -q -T -L large -c 4096 "$TMP_IMAGE"
ntfs-3g -o big_writes "$TMP_IMAGE" "$MNT"
mkdir -p "$MNT/Videos"
for i in $(seq 0 5); do
  head -c 150M /dev/urandom > "$MNT/Videos/clip$(printf %02d "$i").mp4"
done
sync
rm -f "$MNT"/Videos/*.mp4
umount "$MNT"
mv "$TMP_IMAGE" "$IMAGE"
echo "built $IMAGE"

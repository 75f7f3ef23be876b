#!/usr/bin/env bash
# Builds, once, a large NTFS image for the scan benchmark: 200,000 files in 400 folders,
# about half of them deleted afterwards (their MFT records stay behind, marked free).
# Needs root, /dev/fuse, mkntfs and ntfs-3g. The image is cached outside the repository;
# an existing image is kept unless --force is given.
set -euo pipefail

OUT_DIR=${VANTREL_BENCH_DIR:-/var/tmp/vantrel-bench}
IMAGE=${1:-$OUT_DIR/ntfs-200k.img}
FILES=${VANTREL_BENCH_FILES:-200000}
FOLDERS=400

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
mkntfs -F -Q -q -T -L bench -c 4096 "$TMP_IMAGE"
ntfs-3g -o big_writes "$TMP_IMAGE" "$MNT"

# Files are mostly small (resident in their MFT record), every 16th spans a few clusters.
python3 - "$MNT" "$FILES" "$FOLDERS" <<'EOF'
import os, sys
root, files, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
per = files // folders
names = []
for d in range(folders):
    top = os.path.join(root, f"Users/user{d % 20:02d}/Documents/project{d:03d}")
    os.makedirs(top, exist_ok=True)
    for i in range(per):
        n = d * per + i
        ext = (".docx", ".jpg", ".txt", ".pdf", ".xlsx", ".png")[n % 6]
        path = os.path.join(top, f"file{n:06d}{ext}")
        size = 9000 + n % 5000 if n % 16 == 0 else 40 + n % 300
        with open(path, "wb") as f:
            f.write((b"%06d " % n) * (size // 7 + 1))
        names.append(path)
    if d % 40 == 0:
        print(f"created {len(names)} files", flush=True)
# Delete every other file after all are written, so no deleted record is reused.
for n, path in enumerate(names):
    if n % 2 == 1:
        os.unlink(path)
print(f"deleted {len(names) // 2} files", flush=True)
EOF

umount "$MNT"
mv "$TMP_IMAGE" "$IMAGE"
echo "built $IMAGE"

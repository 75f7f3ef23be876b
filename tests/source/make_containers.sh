#!/usr/bin/env bash
# Wraps raw fixture images in every container kind the source readers open, with the real tools:
#   NAME.E01, NAME.E02, ...  ewfacquire, uncompressed, in segments of half the image (1 MiB at least),
#                            so every image takes two segments or more
#   NAME.vmdk                qemu-img convert -O vmdk (monolithic sparse)
#   NAME.qcow2               qemu-img convert -O qcow2
#   NAME.z.qcow2             qemu-img convert -c -O qcow2 (deflate-compressed clusters)
#   NAME.vhd                 qemu-img convert -O vpc (dynamic, the exact size kept)
#   NAME.vhdx                qemu-img convert -O vhdx
#   NAME.split.001, .002...  split into four numbered segments
# Usage: make_containers.sh OUT_DIR RAW_IMAGE...   (NAME = the raw image's name without ".img")
# A missing tool leaves its containers out, and the tests that need them skip.
set -euo pipefail
OUT=$1
shift
mkdir -p "$OUT"
for raw in "$@"; do
  name=$(basename "$raw" .img)
  size=$(stat -c %s "$raw")
  if command -v ewfacquire >/dev/null; then
    rm -f "$OUT/$name".E0*
    mib=$(((size / 2 + 1048575) / 1048576))
    ewfacquire -u -q -c none -S "${mib}MiB" -t "$OUT/$name" "$raw" >/dev/null 2>&1 </dev/null
    [[ -f $OUT/$name.E02 ]] || { echo "ewfacquire made one segment for $raw" >&2; exit 1; }
  fi
  if command -v qemu-img >/dev/null; then
    qemu-img convert -q -f raw -O vmdk "$raw" "$OUT/$name.vmdk"
    qemu-img convert -q -f raw -O qcow2 "$raw" "$OUT/$name.qcow2"
    qemu-img convert -q -c -f raw -O qcow2 "$raw" "$OUT/$name.z.qcow2"
    qemu-img convert -q -f raw -O vpc -o subformat=dynamic,force_size=on "$raw" "$OUT/$name.vhd"
    qemu-img convert -q -f raw -O vhdx "$raw" "$OUT/$name.vhdx"
  fi
  rm -f "$OUT/$name".split.0*
  split -d -a 3 --numeric-suffixes=1 -n 4 "$raw" "$OUT/$name.split."
  [[ $(stat -c %s "$OUT/$name.split.001") -lt $size ]]
done

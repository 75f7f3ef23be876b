#!/usr/bin/env bash
# Carving where ext4 left no block map, against PhotoRec: a 512 MiB ext4 image (mke2fs, mounted
# through a loop device) holding 120 EXIF photos (30 pictures drawn by ImageMagick, each written out
# 4 times with its own EXIF date), 40 PNGs, 40 PDFs written by ghostscript with a title each, one
# sample of every carved format (tests/fixtures/carve) and 40 MiB of random files; the photos, PNGs,
# PDFs and samples are then deleted through the driver and the volume unmounted. Each tool runs with
# the page cache dropped (best of $VANTREL_BENCH_RUNS); prints each one's time (PhotoRec's also with
# a sync after it, as ours makes its files' bytes reach the disk) and how many deleted files it gave
# back byte for byte (by SHA-256), how many of ours carry a name from their content, and how many of
# ours graded "Excellent" match no file ever written (must be 0). Needs root (mount, drop_caches).
set -euo pipefail

. "$(dirname "$0")/bench_common.sh"
IMAGE=$DIR/ext4-512m.img
DELETED=$DIR/ext4-512m.deleted.sha256
WRITTEN=$DIR/ext4-512m.written.sha256

make_image() {
  mkdir -p "$DIR"
  local work mnt i
  work=$(mktemp -d)
  mnt=$(mktemp -d)
  mkdir -p "$work/DCIM" "$work/Pictures" "$work/Documents" "$work/Samples" "$work/Data"
  seq 0 29 | xargs -P 2 -I{} convert -size 1024x768 "plasma:fractal" -seed {} -quality 90 "$work/base_{}.jpg"
  : > "$work/exif.args"
  for i in $(seq 0 119); do
    cp "$work/base_$((i % 30)).jpg" "$work/DCIM/$(printf IMG_%04d.JPG "$i")"
    if (( i > 0 )); then echo -execute >> "$work/exif.args"; fi
    printf -- '-DateTimeOriginal=2024:06:01 09:%02d:%02d\n%s\n' $((i / 60)) $((i % 60)) \
      "$work/DCIM/$(printf IMG_%04d.JPG "$i")" >> "$work/exif.args"
  done
  exiftool -@ "$work/exif.args" -common_args -q -overwrite_original -Make=Canon -Model="Canon EOS 80D"
  seq 0 39 | xargs -P 2 -I{} convert -size 640x480 "plasma:fractal" -seed 1{} "$work/Pictures/picture_{}.png"
  for i in $(seq 0 39); do
    gs -q -o "$work/Documents/report_$i.pdf" -sDEVICE=pdfwrite -c "[ /Title (Report $i) /DOCINFO pdfmark" \
      -c "/Helvetica findfont 20 scalefont setfont 72 700 moveto (Report number $i) show showpage"
  done
  for sample in "$REPO"/tests/fixtures/carve/carve_*.xz; do
    xz -dc "$sample" > "$work/Samples/$(basename "${sample%.xz}")"
  done
  for i in $(seq 0 39); do head -c 1048576 /dev/urandom > "$work/Data/random_$i.bin"; done
  rm "$work"/base_*.jpg "$work/exif.args"
  (cd "$work" && find . -type f -exec sha256sum {} + | cut -d' ' -f1 | sort -u) > "$WRITTEN"
  (cd "$work" && find DCIM Pictures Documents Samples -type f -exec sha256sum {} + | cut -d' ' -f1 | sort -u) > "$DELETED"
  truncate -s 512M "$IMAGE.part"
  mke2fs -q -t ext4 -L CARD "$IMAGE.part"
  mount -o loop "$IMAGE.part" "$mnt"
  cp -r "$work"/* "$mnt"/
  sync
  rm -rf "$mnt/DCIM" "$mnt/Pictures" "$mnt/Documents" "$mnt/Samples"
  sync
  umount "$mnt"
  rmdir "$mnt"
  rm -rf "$work"
  mv "$IMAGE.part" "$IMAGE"
}

[[ -f "$IMAGE" ]] || make_image
release_build vantrel-cli vantrel-reader

OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
# How many files below a folder match a deleted file, byte for byte (each deleted file once).
exact() { find "$1" -type f -exec sha256sum {} + | cut -d' ' -f1 | sort -u | grep -cxFf "$DELETED" || true; }

deep_t=$(best "rm -rf '$OUT/vantrel'; '$CLI' recover --deep --out '$OUT/vantrel' --log /dev/null '$IMAGE'")
manifest=$(find "$OUT/vantrel" -name recovery-manifest.csv | head -1)
# Rows graded "Excellent…" whose SHA-256 (7th column) is no file ever written to the volume.
wrong=$(awk -F, 'NR > 1 && $8 ~ /^Excellent/ {print $7}' "$manifest" | grep -cvxFf "$WRITTEN" || true)
named=$(find "$OUT/vantrel" -path '*Carved*' -type f ! -name '* at *' | wc -l)
printf 'image: %s (%d MiB), page cache dropped: %s; %d deleted files\n' "$IMAGE" \
  "$(($(stat -c %s "$IMAGE") >> 20))" "$cold" "$(wc -l < "$DELETED")"
printf '%-22s %6.1f s  %d deleted files byte for byte; %d carved files named from their content; %d graded Excellent that match no file written\n' \
  "recover --deep" "$deep_t" "$(exact "$OUT/vantrel")" "$named" "$wrong"
if command -v photorec >/dev/null; then
  photo_t=$(best "rm -rf '$OUT/photorec'; mkdir -p '$OUT/photorec'; cd '$OUT/photorec'; photorec /log /d '$OUT/photorec/recup' /cmd '$IMAGE' search")
  printf '%-22s %6.1f s  %d deleted files byte for byte\n' "photorec" "$photo_t" "$(exact "$OUT/photorec")"
  # Ours makes every file's bytes reach the disk before naming it; PhotoRec leaves them in the cache.
  sync_t=$(best "rm -rf '$OUT/photorec'; mkdir -p '$OUT/photorec'; cd '$OUT/photorec'; photorec /log /d '$OUT/photorec/recup' /cmd '$IMAGE' search; sync")
  printf '%-22s %6.1f s\n' "photorec, then sync" "$sync_t"
fi

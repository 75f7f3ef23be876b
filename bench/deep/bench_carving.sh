#!/usr/bin/env bash
# Carving in the deep scan against a plain sequential read and against PhotoRec, on a 2 GiB camera
# card image: mkfs.vfat -F 32 with 32 KiB clusters, 1,500 JPEGs drawn by ImageMagick (with EXIF
# dates and camera from exiftool) and 300 files of random bytes written by mtools, then quick-
# formatted with mkfs.vfat, so every picture lies in free space with no entry left. Each tool runs
# with the page cache dropped first (needs root; without it the figures are for a warm cache, which
# the output says); best of 3. Prints MB/s of each, the deep scan's share of dd's rate and its time
# against PhotoRec's (the aims: at least 60 % of dd, no slower than PhotoRec), and how many files
# each gave back byte for byte (by SHA-256 against the pictures written). PhotoRec is the
# `testdisk` package; without it that line is left out. The image is made once outside the
# repository.
set -euo pipefail

. "$(dirname "$0")/bench_common.sh"
IMAGE=$DIR/card-2g.img
HASHES=$DIR/card-2g.sha256
export MTOOLS_SKIP_CHECK=1

make_image() {
  mkdir -p "$DIR"
  local work
  work=$(mktemp -d)
  truncate -s 2G "$IMAGE.part"
  mkfs.vfat -F 32 -s 64 -n CARD "$IMAGE.part" >/dev/null
  : > "$HASHES"
  for i in $(seq -w 0 1499); do
    convert -size 1600x1200 "plasma:fractal" -seed "$((10#$i))" -quality 90 "$work/IMG_$i.JPG"
    exiftool -q -overwrite_original -DateTimeOriginal="2024:05:09 14:$((10#$i / 60 % 60)):$((10#$i % 60))" \
      -Make=Canon -Model="Canon EOS 80D" "$work/IMG_$i.JPG"
    sha256sum "$work/IMG_$i.JPG" | cut -d' ' -f1 >> "$HASHES"
    mcopy -i "$IMAGE.part" "$work/IMG_$i.JPG" ::
    rm "$work/IMG_$i.JPG"
    if (( 10#$i % 5 == 0 )); then
      head -c $((200000 + 10#$i * 97)) /dev/urandom > "$work/DATA_$i.BIN"
      mcopy -i "$IMAGE.part" "$work/DATA_$i.BIN" ::
      rm "$work/DATA_$i.BIN"
    fi
  done
  mkfs.vfat -F 32 -s 64 -n CARD "$IMAGE.part" >/dev/null
  rm -rf "$work"
  mv "$IMAGE.part" "$IMAGE"
}

[[ -f "$IMAGE" ]] || make_image
release_build vantrel-cli vantrel-reader


# How many files under a folder match a picture written, byte for byte.
exact() { find "$1" -type f -exec sha256sum {} + | cut -d' ' -f1 | sort -u | grep -cxFf "$HASHES" || true; }

OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
size=$(stat -c %s "$IMAGE")
mb=$(echo "$size / 1048576" | bc -l)
dd_t=$(best "dd if='$IMAGE' of=/dev/null bs=4M")
deep_t=$(best "'$CLI' scan --deep --format csv --log /dev/null '$IMAGE'")
printf 'image: %s (%d MiB), page cache dropped: %s\n' "$IMAGE" "$(echo "$mb / 1" | bc)" "$cold"
printf '%-30s %8.1f MB/s\n' "dd bs=4M" "$(echo "$mb / $dd_t" | bc -l)"
printf '%-30s %8.1f MB/s  (%.0f %% of dd, %.1f s)\n' "scan --deep (with carving)" "$(echo "$mb / $deep_t" | bc -l)" \
  "$(echo "100 * $dd_t / $deep_t" | bc -l)" "$deep_t"
"$CLI" recover --deep --out "$OUT/vantrel" --log /dev/null "$IMAGE" >/dev/null 2>&1 || true
printf '%-30s %d of %d pictures byte for byte, %d named from EXIF\n' "recover --deep" "$(exact "$OUT/vantrel")" \
  "$(wc -l < "$HASHES")" "$(find "$OUT/vantrel" -name '2024-*.jpg' | wc -l)"
if command -v photorec >/dev/null; then
  photo_t=$(best "rm -rf '$OUT/photorec'; mkdir -p '$OUT/photorec'; photorec /log /d '$OUT/photorec/recup' /cmd '$IMAGE' search")
  printf '%-30s %8.1f MB/s  (%.1f s; deep scan takes %.0f %% of its time)\n' "photorec" "$(echo "$mb / $photo_t" | bc -l)" \
    "$photo_t" "$(echo "100 * $deep_t / $photo_t" | bc -l)"
  printf '%-30s %d of %d pictures byte for byte\n' "photorec" "$(exact "$OUT/photorec")" "$(wc -l < "$HASHES")"
fi

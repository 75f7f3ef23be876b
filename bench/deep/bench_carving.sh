#!/usr/bin/env bash
# Carving in the deep scan against a plain sequential read and against PhotoRec, on a 2 GiB camera
# card image: mkfs.vfat -F 32 with 16 KiB clusters (with 32 KiB ones a 2 GiB volume has fewer
# clusters than FAT32 allows, and mtools takes it for FAT16), 1,500 JPEGs (30 pictures drawn by
# ImageMagick, each written out 50 times with its own EXIF date and the camera from exiftool) and
# 300 files of random bytes written by mtools, then quick-formatted with mkfs.vfat, so every picture
# lies in free space with no entry left. Each tool runs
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
  local work i name
  local -a order=()
  work=$(mktemp -d)
  # 30 drawn pictures, each written out 50 times with its own EXIF date: 1,500 files with 1,500
  # different SHA-256 sums, made in minutes rather than one drawing each.
  seq 0 29 | xargs -P 2 -I{} convert -size 1600x1200 "plasma:fractal" -seed {} -quality 90 "$work/base_{}.jpg"
  : > "$work/exif.args"
  for i in $(seq 0 1499); do
    name=$(printf IMG_%04d.JPG "$i")
    cp "$work/base_$((i % 30)).jpg" "$work/$name"
    if (( i > 0 )); then echo -execute >> "$work/exif.args"; fi
    printf -- '-DateTimeOriginal=2024:05:09 14:%02d:%02d\n%s\n' $((i / 60)) $((i % 60)) "$work/$name" >> "$work/exif.args"
    order+=("$name")
    if (( i % 5 == 0 )); then
      name=$(printf DATA_%04d.BIN "$i")
      head -c $((200000 + i * 97)) /dev/urandom > "$work/$name"
      order+=("$name")
    fi
  done
  exiftool -@ "$work/exif.args" -common_args -q -overwrite_original -Make=Canon -Model="Canon EOS 80D"
  rm "$work"/base_*.jpg "$work/exif.args"
  sha256sum "$work"/IMG_*.JPG | cut -d' ' -f1 > "$HASHES"
  truncate -s 2G "$IMAGE.part"
  mkfs.vfat -F 32 -s 32 -n CARD "$IMAGE.part" >/dev/null
  # One mcopy for all, in the order they were made: each random file after its picture.
  (cd "$work" && mcopy -i "$IMAGE.part" "${order[@]}" ::)
  mkfs.vfat -F 32 -s 32 -n CARD "$IMAGE.part" >/dev/null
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
# The quick format keeps the root folder's later clusters: pictures listed there keep their names
# and take the carved content's check; the others are carved and named from their EXIF.
printf '%-30s %d of %d pictures byte for byte: %d by their old folder entries, %d carved and named from EXIF\n' \
  "recover --deep" "$(exact "$OUT/vantrel")" "$(wc -l < "$HASHES")" "$(find "$OUT/vantrel" -name 'IMG_*.JPG' | wc -l)" \
  "$(find "$OUT/vantrel" -name '2024-*.jpg' | wc -l)"
if command -v photorec >/dev/null; then
  photo_t=$(best "rm -rf '$OUT/photorec'; mkdir -p '$OUT/photorec'; cd '$OUT/photorec'; photorec /log /d '$OUT/photorec/recup' /cmd '$IMAGE' search")
  printf '%-30s %8.1f MB/s  (%.1f s; deep scan takes %.0f %% of its time)\n' "photorec" "$(echo "$mb / $photo_t" | bc -l)" \
    "$photo_t" "$(echo "100 * $deep_t / $photo_t" | bc -l)"
  printf '%-30s %d of %d pictures byte for byte\n' "photorec" "$(exact "$OUT/photorec")" "$(wc -l < "$HASHES")"
fi

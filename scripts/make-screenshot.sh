#!/usr/bin/env bash
# Makes docs/screenshot.png: builds the screenshot helper, runs a Deep Scan of the small NTFS test
# volume (tests/fixtures/ntfs/ntfs_main.img.xz) in the main window (offscreen, no display needed) and
# saves a picture of the window: the folder tree with the carved files, the conditions in their
# colours and the Found by column. The offscreen picture has no window manager's title bar.
# Usage: scripts/make-screenshot.sh [BUILD_DIR [OUT.png]]
#   (default build/screenshot, a release build, and docs/screenshot.png)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/screenshot}
out=${2:-docs/screenshot.png}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_GUI=ON -DVANTREL_BUILD_TESTS=ON >/dev/null
fi
cmake --build "$build" --target ui_screenshot
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-shot-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
xz -dc tests/fixtures/ntfs/ntfs_main.img.xz > "$tmp/ntfs_main.img"
TMPDIR="$tmp" QT_QPA_PLATFORM=offscreen "$build/tests/ui/ui_screenshot" "$tmp/ntfs_main.img" "$out"
echo "Wrote $out" >&2

#!/usr/bin/env bash
# Makes docs/screenshot.png: builds the screenshot helper, scans the demo image in the main window
# (offscreen, no display needed) and saves a picture of the window.
# Usage: scripts/make-screenshot.sh [BUILD_DIR]   (default build/screenshot, a release build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/screenshot}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_GUI=ON -DVANTREL_BUILD_TESTS=ON >/dev/null
fi
cmake --build "$build" --target ui_screenshot
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-shot-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
xz -dc demo/demo.img.xz > "$tmp/demo.img"
TMPDIR="$tmp" QT_QPA_PLATFORM=offscreen "$build/tests/ui/ui_screenshot" "$tmp/demo.img" docs/screenshot.png
echo "Wrote docs/screenshot.png" >&2

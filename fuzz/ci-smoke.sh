#!/usr/bin/env bash
# A short fuzzing pass for the test run: builds the fuzz targets and runs each for 3 seconds
# (about 90 s in all), replaying its committed corpus, regression inputs included, first.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
if ! command -v clang++ >/dev/null; then
  echo "fuzz smoke skipped: clang++ is not installed" >&2
  exit 0
fi
# New inputs go to a scratch folder, so every smoke run starts from the committed corpus alone.
VANTREL_FUZZ_WORK=$(mktemp -d)
export VANTREL_FUZZ_WORK
trap 'rm -rf "$VANTREL_FUZZ_WORK"' EXIT
"$HERE/run-fuzzers.sh" "${VANTREL_FUZZ_SMOKE_SECONDS:-3}"

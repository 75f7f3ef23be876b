#!/usr/bin/env bash
# A short fuzzing pass for the test run: builds the fuzz targets and runs each for 3 seconds
# (about 30 s in all), replaying its committed corpus, regression inputs included, first.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
if ! command -v clang++ >/dev/null; then
  echo "fuzz smoke skipped: clang++ is not installed" >&2
  exit 0
fi
exec "$HERE/run-fuzzers.sh" "${VANTREL_FUZZ_SMOKE_SECONDS:-3}"

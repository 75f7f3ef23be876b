# Shared by the deep-scan benchmarks (sourced): where images live, the release build, dropping the
# page cache and the best of several timed runs.
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
DIR=${VANTREL_BENCH_DIR:-/var/tmp/vantrel-bench}
BUILD=${VANTREL_RELEASE_BUILD:-$REPO/build/bench-release}
RUNS=${VANTREL_BENCH_RUNS:-3}

# Builds the given targets in release mode; CLI is the command-line program.
release_build() {
  cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_GUI=OFF -DVANTREL_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target "$@" >/dev/null
  CLI="$BUILD/bin/vantrel-cli"
}

# "yes" while every drop worked; without root the figures are for a warm cache.
cold=yes
drop_cache() {
  sync
  if ! echo 3 > /proc/sys/vm/drop_caches 2>/dev/null; then cold=no; fi
}

# The shortest of RUNS runs of a command line, in seconds, each after the cache was dropped. A
# command that fails is said on standard error; its time still counts (a tool may end with a
# warning code after doing its work).
best() {
  local best="" start end t code
  for _ in $(seq "$RUNS"); do
    drop_cache
    start=$(date +%s.%N)
    code=0
    bash -c "$1" >/dev/null 2>&1 || code=$?
    end=$(date +%s.%N)
    (( code == 0 )) || echo "warning: exit code $code from: $1" >&2
    t=$(echo "$end - $start" | bc -l)
    if [[ -z "$best" ]] || (( $(echo "$t < $best" | bc -l) )); then best=$t; fi
  done
  echo "$best"
}

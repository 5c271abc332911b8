#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a fixed time, several at once.
#   tools/run_fuzz.sh BUILD_DIR SECONDS_PER_TARGET PARALLEL
# Each target starts from its seeds in fuzz/corpus/<name> and keeps what it finds in
# BUILD_DIR/fuzz-corpus/<name> (never in the repository). A crash, a sanitizer report or
# a failed oracle leaves the input in BUILD_DIR/fuzz-artifacts/ and fails the run.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build folder}
seconds=${2:?seconds per target}
parallel=${3:-2}

targets=$(find "$build/fuzz" -maxdepth 1 -type f -name '*_fuzz' -perm -u+x | sort)
[ -n "$targets" ] || { echo "[fuzz] no targets in $build/fuzz" >&2; exit 1; }
mkdir -p "$build/fuzz-artifacts" "$build/fuzz-logs"

run_one() {
  local program=$1 seconds=$2 here=$3 build=$4
  local name
  name=$(basename "$program")
  local seeds="$here/fuzz/corpus/${name%_fuzz}" found="$build/fuzz-corpus/$name"
  mkdir -p "$found"
  local log="$build/fuzz-logs/$name.log"
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$name-" \
    "$found" $([ -d "$seeds" ] && printf '%s' "$seeds") >"$log" 2>&1
  local status=$?
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
  if [ $status -ne 0 ]; then
    echo "[fuzz] $name FAILED (see $log)"
    tail -n 30 "$log"
    return 1
  fi
  echo "[fuzz] $name: ${runs:-?} inputs in ${seconds}s, no failure"
}
export -f run_one

echo "$targets" | xargs -P "$parallel" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$here" "$build"

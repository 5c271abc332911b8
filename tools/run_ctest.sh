#!/usr/bin/env bash
# Runs every test of a build once, then the failed ones once more, and says which passed
# only on their second try, so that a flaky test is seen rather than hidden.
#   tools/run_ctest.sh BUILD_DIR PARALLEL
set -uo pipefail
build=${1:?build folder}
parallel=${2:-2}
cd "$build" || exit 1
failed_log=Testing/Temporary/LastTestsFailed.log

rm -f "$failed_log"
ctest --output-on-failure -j "$parallel" --timeout 600 && exit 0
[ -s "$failed_log" ] || exit 1
first=$(cut -d: -f2- "$failed_log" | sort)

echo "[test] running the failed tests once more:" $first
ctest --output-on-failure -j "$parallel" --timeout 600 --rerun-failed
status=$?
still=""
if [ $status -ne 0 ]; then
  still=$first
  [ -s "$failed_log" ] && still=$(cut -d: -f2- "$failed_log" | sort)
fi
flaky=$(comm -23 <(echo "$first") <(echo "$still") | paste -sd' ')
[ -n "$flaky" ] && echo "[test] flaky (passed on second try): $flaky"
[ $status -ne 0 ] && echo "[test] failed twice:" $still
exit $status

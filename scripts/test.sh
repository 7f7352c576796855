#!/usr/bin/env bash
# Sets up, builds the test tree in build/ (Debug with AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs every test; then the threaded modules' tests and the program's app scenarios under
# ThreadSanitizer (build-tsan/, scripts/tsan.sh), every fuzz target for a few seconds (build-fuzz/,
# scripts/fuzz.sh), the whole tree (every test and benchmark) built as it ships, at -O2, and every
# benchmark run once, briefly (build-bench/, scripts/bench_check.sh), and the unit suites of pure
# logic cross-built for 32-bit ARM under qemu-arm (build-armhf/, scripts/cross-test.sh). Last, the
# commands the README and docs/ show run as written on those trees (scripts/check-commands.py, the
# list in docs/commands.txt). Every tree fails its build on a compiler warning.
# Tests and benchmarks leave nothing behind in $TMPDIR (default /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
stage() { # NAME COMMAND...: runs one stage, says how long it took and returns its status
  local name=$1 t=$SECONDS status=0
  shift
  "$@" || status=$?
  echo "test.sh: $name took $((SECONDS - t)) s ($((SECONDS - start)) s in all)"
  return "$status"
}
stage setup scripts/setup.sh
stage build scripts/build.sh
# Most cases drive vr_app and wait for its screens, simulators and clocks: two run per core (four
# kept two cores half busy, the rest went to the later trees' builds below; with six the walk's
# brief toasts went by before a busy program had composed a whole picture of them).
jobs=$(($(nproc) * 2))
# The longest cases start first, so that the last minutes are not one long case alone: ctest
# orders cases by the times of its earlier runs, which a fresh tree takes from tests/case-times.txt
# (seconds on two cores; a case not listed counts as short).
costs=build/Testing/Temporary/CTestCostData.txt
if [ ! -f "$costs" ]; then
  mkdir -p "$(dirname "$costs")"
  awk '{ print $1, 1, $2 }' tests/case-times.txt >"$costs"
fi
# The cases spend much of their time waiting for the program: meanwhile the trees of the later
# stages build at the lowest priority, two compilers at a time, so that those stages mostly just
# run. A tree that fails to build here is built again, and the failure reported, by its own stage.
(
  export VR_JOBS=2
  for s in tsan.sh fuzz.sh bench_check.sh cross-test.sh; do
    nice -n 19 "scripts/$s" --build || echo "test.sh: $s --build failed"
  done
) >build/later-trees.log 2>&1 &
later=$!
ctest_status=0
stage ctest ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600 || ctest_status=$?
stage later-trees wait "$later" # what of those builds is left
[ "$ctest_status" -eq 0 ] || exit "$ctest_status"
stage tsan scripts/tsan.sh
stage fuzz scripts/fuzz.sh --all 4
stage bench scripts/bench_check.sh
stage armhf scripts/cross-test.sh
stage commands scripts/check-commands.py

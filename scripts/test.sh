#!/usr/bin/env bash
# Sets up, builds the test tree in build/ (Debug with AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs every test; then the threaded modules' tests and the program's app scenarios under
# ThreadSanitizer (build-tsan/, scripts/tsan.sh), every fuzz target for a few seconds (build-fuzz/,
# scripts/fuzz.sh), every benchmark once, briefly, in an optimised tree (build-bench/,
# scripts/bench_check.sh), and the unit suites of pure logic cross-built for 32-bit ARM under
# qemu-arm (build-armhf/, scripts/cross-test.sh).
# Tests and benchmarks leave nothing behind in $TMPDIR (default /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
stage() { # NAME COMMAND...: runs one stage and says how long it took
  local name=$1 t=$SECONDS
  shift
  "$@"
  echo "test.sh: $name took $((SECONDS - t)) s ($((SECONDS - start)) s in all)"
}
stage setup scripts/setup.sh
stage build scripts/build.sh
# Most cases drive vr_app and wait for its screens, simulators and clocks, using about a third of
# a core each: two run per core.
jobs=$(($(nproc) * 2))
stage ctest ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600
stage tsan scripts/tsan.sh
stage fuzz scripts/fuzz.sh --all 4
stage bench scripts/bench_check.sh
stage armhf scripts/cross-test.sh

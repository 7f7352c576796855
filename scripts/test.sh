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
scripts/setup.sh
scripts/build.sh
jobs=$(nproc)
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600
scripts/tsan.sh
scripts/fuzz.sh --all 4
scripts/bench_check.sh
scripts/cross-test.sh

#!/usr/bin/env bash
# Sets up, builds the test tree in build/ (Debug with AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs every test, with the static analysers (cppcheck and clang-tidy, scripts/analyse.py) over
# the program's own code beside it; then, in two lanes side by side: the threaded modules' tests under
# ThreadSanitizer (build-tsan/, scripts/tsan.sh) and the commands the README and docs/ show, run as
# written on the trees (scripts/check-commands.py, the list in docs/commands.txt); and the unit
# suites of pure logic cross-built for 32-bit ARM under qemu-arm (build-armhf/,
# scripts/cross-test.sh), every fuzz target for a few seconds (build-fuzz/, scripts/fuzz.sh), the
# program's app scenarios under ThreadSanitizer, and the whole tree (every test and benchmark)
# built as it ships, at -O2, with every benchmark run once, briefly (build-bench/,
# scripts/bench_check.sh). Every tree fails its build on a compiler warning.
# Tests and benchmarks leave nothing behind in $TMPDIR (default /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
# Each stage's budget in seconds, and the whole run's (docs/testing.md says how they were set): a
# stage still running at its budget, or at the end of the whole run's, is stopped and fails the run
# with a line naming it, well before CI's hard limit of 90 minutes ends the run without a word.
# VR_TEST_BUDGET_SCALE=N stretches every budget N times (a machine known to be slower).
declare -A budget=([setup]=900 [build]=2400 [ctest]=3600 [later-trees]=1800 [analyse]=900 [tsan]=900 [tsan-app]=600
                   [fuzz]=300 [bench]=600 [armhf]=900 [commands]=600)
whole_budget=5100
scale=${VR_TEST_BUDGET_SCALE:-1}
# Each stage's line of the summary, in the order the stages ended: a file, since the later stages
# run in two lanes, one of them a subshell.
times=build/stage-times.txt
mkdir -p build
: >"$times"
later=""
analysis=""
lane=""
# Says where the time went: each stage that ran, its time and its budget. A run that ends early
# says it too, and ends the background builds below.
summary() {
  [ -s "$times" ] && echo "test.sh: time by stage (seconds taken/budget):$(paste -sd, "$times"); $((SECONDS - start)) s in all"
  return 0
}
on_exit() {
  local rc=$?
  [ -z "$later" ] || kill -TERM -- -"$later" 2>/dev/null || true
  [ -z "$analysis" ] || kill -TERM -- -"$analysis" 2>/dev/null || true
  [ -z "$lane" ] || kill -TERM -- -"$lane" 2>/dev/null || true
  [ "$rc" -eq 0 ] || summary
}
trap on_exit EXIT
stage() { # NAME COMMAND...: runs one stage within its budget, says how long it took and returns its status
  local name=$1 t=$SECONDS status=0 own limit left
  shift
  own=$((budget[$name] * scale))
  left=$((whole_budget * scale - (SECONDS - start)))
  limit=$((own < left ? own : left))
  [ "$limit" -gt 0 ] || limit=1
  if [ "$(type -t "$1")" = function ]; then
    "$@" "$limit" || status=$?
  else
    timeout -k 30 "$limit" "$@" || status=$?
  fi
  local took=$((SECONDS - t))
  echo "test.sh: $name took $took s (budget $own s; $((SECONDS - start)) s in all)"
  echo " $name $took/$own" >>"$times"
  if [ "$status" -ne 0 ] && [ "$took" -ge "$limit" ]; then
    if [ "$limit" -lt "$own" ]; then
      echo "test.sh: FAILED: stage $name was stopped at the whole run's budget of $((whole_budget * scale)) s" >&2
    else
      echo "test.sh: FAILED: stage $name went past its budget of $own s and was stopped" >&2
    fi
    exit 1
  fi
  return "$status"
}
# The packages and the npm client; the armhf sysroot is laid out by the armhf tree's own build,
# among the later trees' builds in the background below (scripts/cross-test.sh runs the whole set-up).
stage setup scripts/setup.sh --run
stage build scripts/build.sh
# Most cases drive vr_app and wait for its screens, simulators and clocks. On two cores three run
# per core: at two a core, a third of the two cores stood idle while CTest ran from the compiler
# cache; at three they are five-sixths busy. A brief toast that a busy program composed no whole
# picture of is brought about again by the walk itself. On more cores two run per core: at three
# per core on eight cores of a virtual machine the load rose to 40, and cases that wait 90 s for
# a picture of the program ran out.
jobs=$(($(nproc) * 2))
[ "$(nproc)" -gt 2 ] || jobs=$(($(nproc) * 3))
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
# A process group of their own (setsid), so that a run that stops early ends them too.
setsid bash -c '
  export VR_JOBS=2
  for s in tsan.sh fuzz.sh bench_check.sh cross-test.sh; do
    nice -n 19 "scripts/$s" --build || echo "test.sh: $s --build failed"
  done
' >build/later-trees.log 2>&1 &
later=$!
# Beside them, at the same priority, the static analysers over the program's own code
# (scripts/analyse.py: cppcheck and clang-tidy, each source parsed once; a source unchanged since
# it was found clean is not analysed again). The stage "analyse" below waits for what is left.
setsid bash -c 'VR_JOBS=2 nice -n 19 scripts/analyse.py' >build/analyse.log 2>&1 &
analysis=$!
# What of a background job (PID) is left, within the stage's time (LIMIT, seconds); the job's own
# status with FAIL set, else 0.
wait_for_job() {
  local pid=$1 fail=$2 end=$((SECONDS + $3)) status=0
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$SECONDS" -ge "$end" ]; then
      kill -TERM -- -"$pid" 2>/dev/null || true
      return 124
    fi
    sleep 1
  done
  wait "$pid" || status=$?
  [ "$fail" = 1 ] && return "$status"
  return 0
}
wait_later() { wait_for_job "$later" 0 "$1"; }
# The analysers' findings fail the run; their report is build/analyse.log.
wait_analysis() {
  local status=0
  wait_for_job "$analysis" 1 "$1" || status=$?
  analysis=""
  grep -v '^analyse: ' build/analyse.log | head -200 || true
  grep '^analyse: ' build/analyse.log || true
  return "$status"
}
ctest_status=0
stage ctest ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600 || ctest_status=$?
stage later-trees wait_later
analyse_status=0
stage analyse wait_analysis || analyse_status=$?
[ "$ctest_status" -eq 0 ] || exit "$ctest_status"
[ "$analyse_status" -eq 0 ] || exit "$analyse_status"
# The later stages in two lanes side by side. One: the thread checker's pass over the threaded
# modules' tests, then the documents' commands. The other: the armhf suites, the fuzz targets, the
# thread checker's app pass, then the benchmarks. Each stage mostly waits for its programs and
# peers (one by one they kept the two cores 30 to 68 % busy); the lanes take about as long, and
# neither uses what the other writes (the app pass builds nothing). The second lane is a process
# group of its own (set -m), which a run that stops early ends; a failing stage ends its lane, and
# the run fails once both lanes are done.
set -m
(
  set +m
  stage armhf scripts/cross-test.sh
  stage fuzz scripts/fuzz.sh --all 4
  stage tsan-app scripts/tsan.sh --scenarios
  stage bench scripts/bench_check.sh
) &
lane=$!
set +m
first_status=0
stage tsan scripts/tsan.sh --modules && stage commands scripts/check-commands.py || first_status=$?
lane_status=0
wait "$lane" || lane_status=$?
lane=""
[ "$first_status" -eq 0 ] || exit "$first_status"
[ "$lane_status" -eq 0 ] || exit "$lane_status"
summary
later=""

#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan and UBSan) in build-fuzz/ and runs them.
#   scripts/fuzz.sh TARGET [SECONDS]   one target (e.g. rtsp or fuzz_rtsp), 60 s by default
#   scripts/fuzz.sh --all [SECONDS]    every target, 4 s each by default (the test command's pass)
#   scripts/fuzz.sh --list             the targets (builds nothing)
#   scripts/fuzz.sh --build            only builds (VR_JOBS=N: N compilers at a time)
# Seeds are made afresh from the tests' formats (fuzz/make_seeds.py); what a run finds new stays
# in build-fuzz/corpus/TARGET. A finding (crash, leak, sanitizer report, time-out) fails the run
# and is kept as build-fuzz/findings/TARGET-*; feed it to the target to replay it. The parsers'
# chatter on standard output is dropped; libFuzzer's report and standard error go to build-fuzz/logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ccache.sh
top=$PWD
out=$top/build-fuzz
if [ "${1:-}" = --list ]; then
  sed -n 's/^vr_fuzz(\([a-z0-9_]*\).*/\1/p' fuzz/CMakeLists.txt
  exit 0
fi

if ! tree_ready "$out"; then
  CC=clang CXX=clang++ cmake -S fuzz -B "$out" -G Ninja "${werror[@]}" "${launcher[@]}" >/dev/null
fi
# Quiet unless it fails: then the end of its output says why.
ninja -C "$out" ${VR_JOBS:+-j "$VR_JOBS"} >"$out/ninja.log" || { tail -40 "$out/ninja.log" >&2; exit 1; }
targets=$(cd "$out/bin" && ls fuzz_* | sed 's/^fuzz_//')

case "${1:-}" in
  --build) exit 0 ;;
  --all) selected=$targets; seconds=${2:-4} ;;
  "") echo "usage: scripts/fuzz.sh TARGET [SECONDS] | --all [SECONDS] | --list" >&2; exit 2 ;;
  *) selected=${1#fuzz_}; seconds=${2:-60}
     [ -x "$out/bin/fuzz_$selected" ] || { echo "fuzz: no target $selected (--list)" >&2; exit 2; } ;;
esac

python3 fuzz/make_seeds.py "$out/seeds" "$out/bin/vr_mkroot" >/dev/null
export LSAN_OPTIONS="suppressions=$top/fuzz/lsan.supp print_suppressions=0"
mkdir -p "$out/findings" "$out/logs"

# One run: a device root of its own under TMPDIR, removed afterwards whatever happened.
run_one() {
  local t=$1 root dict=() rc=0
  root=$(mktemp -d "${TMPDIR:-/tmp}/vr_fuzz.$t.XXXXXX")
  mkdir -p "$out/corpus/$t"
  for d in "$top/fuzz/dict/$t.dict" "$out/seeds/$t.dict"; do
    [ -f "$d" ] && dict=("-dict=$d")
  done
  (cd "$root" && VR_ROOT="$root" "$out/bin/fuzz_$t" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
     -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/findings/$t-" "${dict[@]}" \
     "$out/corpus/$t" "$out/seeds/$t") >/dev/null 2>"$out/logs/$t.log" || rc=$?
  rm -rf "$root"
  local runs
  runs=$(grep -a -o 'stat::number_of_executed_units: *[0-9]*' "$out/logs/$t.log" | grep -o '[0-9]*$' || echo "?")
  if [ "$rc" -ne 0 ]; then
    echo "fuzz: $t FAILED after $runs runs (exit $rc); log $out/logs/$t.log" >&2
    grep -a -E "ERROR|SUMMARY|Test unit written|runtime error" "$out/logs/$t.log" | head -20 >&2
    return 1
  fi
  echo "fuzz: $t $runs runs in ${seconds}s, no finding"
}

# Two at a time: the test command runs on two cores.
jobs=${FUZZ_JOBS:-2}
status=0
pids=()
for t in $selected; do
  run_one "$t" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do
  wait "$p" || status=1
done
exit $status

#!/usr/bin/env bash
# The benchmarks in the build that ships (build-bench/: RelWithDebInfo without debug information, no
# sanitizers, the test tree's ccache settings), each built and run once briefly (one short
# repetition), so that a benchmark that no longer builds, links or runs fails the test command. Its figures mean nothing; those of
# docs/performance.md come from full runs (scripts/perf-doc.py). The RTSP server for rtsp_bench.py is built, not run.
# The tree is built whole, every target (the tests too), with warnings as errors: a warning that
# only the optimiser finds (-O2; the test tree builds the system's code at -O0) fails it here. The
# test programs' own code compiles alike in every tree (-O2, no sanitizer): the test tree, built
# first, already compiled it with warnings as errors, and here it comes from the compiler cache.
# --build: only builds. VR_JOBS=N: N compilers at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ccache.sh
out=build-bench
# The build that ships, without its debug information: the optimiser's warnings and the benchmarks'
# code are the same, and the debug information took a sixth of the tree's compile time. A tree
# configured before as another build type, or without warnings as errors, is configured again.
ships=(-O2 -DNDEBUG)
if ! tree_ready "$out" CMAKE_BUILD_TYPE:STRING=RelWithDebInfo "CMAKE_CXX_FLAGS_RELWITHDEBINFO:STRING=${ships[*]}" \
    "CMAKE_C_FLAGS_RELWITHDEBINFO:STRING=${ships[*]}"; then
  cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=${ships[*]}" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=${ships[*]}" -DVR_BENCH=ON "${werror[@]}" "${launcher[@]}" >/dev/null
fi
mapfile -t targets < <(ninja -C "$out" -t targets all | grep -oE '^bin/(bench_[a-z0-9_]+|rtsp_live_server):' | tr -d :)
if [ ${#targets[@]} -eq 0 ]; then
  echo "bench: no benchmark in $out (is Google Benchmark installed?)" >&2
  exit 1
fi
# Every target. Quiet unless it fails: then the compilers' lines say why.
if ! ninja -C "$out" ${VR_JOBS:+-j "$VR_JOBS"} >"$out/ninja.log" 2>&1; then
  grep -v '^\[' "$out/ninja.log" | tail -60 >&2
  echo "bench: the build in $out failed" >&2
  exit 1
fi
no_warnings "$out" "$out/ninja.log" || { echo "bench: the build in $out has warnings" >&2; exit 1; }
[ "${1:-}" = "--build" ] && exit 0
mkdir -p "$out/logs"
status=0
for t in "${targets[@]}"; do
  name=$(basename "$t")
  [ "$name" = rtsp_live_server ] && continue
  log=$out/logs/$name.log
  # Each in a temporary folder of its own, which it must leave as it found it (its roots go with
  # it, also after its own threads wrote into them: a watcher process may still be at it briefly).
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/bench_check.XXXXXX")
  # A benchmark that failed its check (a reference whose result is not ours) fails too.
  if TMPDIR=$tmp "$out/$t" --benchmark_min_time=0.001 --benchmark_repetitions=1 >"$log" 2>&1 &&
    grep -q ' Iterations' "$log" && ! grep -q 'ERROR OCCURRED' "$log"; then
    left=""
    for _ in $(seq 60); do
      left=$(ls -A "$tmp")
      [ -z "$left" ] && break
      sleep 0.5
    done
    if [ -n "$left" ]; then
      echo "bench: $name left behind in its TMPDIR: $left" >&2
      status=1
    else
      echo "bench: $name ran"
    fi
  else
    echo "bench: $name FAILED; log $log" >&2
    tail -20 "$log" >&2
    status=1
  fi
  rm -rf "$tmp"
done
exit $status

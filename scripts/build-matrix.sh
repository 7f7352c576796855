#!/usr/bin/env bash
# Builds every target (the tests and benchmarks too) in each build type a user can configure, with
# the Debian compilers and warnings as errors, one tree at a time, and prints a line for each:
# GCC 12 as Debug, RelWithDebInfo, Release and MinSizeRel, clang 14 as RelWithDebInfo (a plain
# configure's type). Each tree is build-matrix-NAME/, removed once built unless --keep is given;
# its compilers' lines stay in build-matrix-logs/NAME.log. NAME... builds only those (gcc-debug,
# gcc-relwithdebinfo, gcc-release, gcc-minsizerel, clang-relwithdebinfo). A failed build goes on
# with the targets that do not need what failed, so that one run names every warning.
# VR_JOBS=N: N compilers at a time. The status is 1 when a tree failed or warned.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ccache.sh
keep=0
if [ "${1:-}" = --keep ]; then
  keep=1
  shift
fi
all=(gcc-debug gcc-relwithdebinfo gcc-release gcc-minsizerel clang-relwithdebinfo)
names=("$@")
[ ${#names[@]} -gt 0 ] || names=("${all[@]}")
status=0
for name in "${names[@]}"; do
  compiler=${name%%-*}
  case "$name" in
    *-debug) type=Debug ;;
    *-relwithdebinfo) type=RelWithDebInfo ;;
    *-release) type=Release ;;
    *-minsizerel) type=MinSizeRel ;;
    *) echo "matrix: no build $name (${all[*]})" >&2; exit 2 ;;
  esac
  case "$compiler" in
    gcc) cc=gcc cxx=g++ ;;
    clang) cc=clang cxx=clang++ ;;
    *) echo "matrix: no compiler $compiler (gcc, clang)" >&2; exit 2 ;;
  esac
  dir=build-matrix-$name
  mkdir -p build-matrix-logs
  log=build-matrix-logs/$name.log
  start=$SECONDS
  rm -rf "$dir"
  if ! CC=$cc CXX=$cxx cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=$type "${werror[@]}" "${launcher[@]}" \
      >"$log" 2>&1; then
    tail -20 "$log" >&2
    echo "matrix: $name: configuring failed; log $log" >&2
    status=1
    continue
  fi
  version=$("$cxx" --version | head -1)
  rc=0
  ninja -C "$dir" -k 0 ${VR_JOBS:+-j "$VR_JOBS"} >>"$log" 2>&1 || rc=$?
  warnings=$(grep -c 'warning:' "$log" || true)
  targets=$(ninja -C "$dir" -t targets all | grep -c '^bin/[^:]*: [A-Z]*_EXECUTABLE_LINKER' || true)
  if [ "$rc" -eq 0 ] && [ "$warnings" -eq 0 ]; then
    echo "matrix: $name ($type, $version): $targets programs built, warnings: 0 ($((SECONDS - start)) s)"
  else
    grep -B2 -A6 -E 'warning:|error:' "$log" | head -80 >&2
    echo "matrix: $name ($type, $version): FAILED, warnings: $warnings; log $log" >&2
    status=1
  fi
  [ "$keep" = 1 ] || rm -rf "$dir"
done
exit $status

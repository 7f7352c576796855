#!/usr/bin/env bash
# Cross-builds the tree for Debian armhf (32-bit ARM) in build-armhf/ and runs the unit suites of
# pure logic under qemu-arm, several at once. The long app tests that drive vr_app through keys,
# and the cases that compare with OpenCV, run on x86 only (scripts/test.sh).
# Beside them, vr_app and onvif_server run under qemu-arm with their wall clock moved past 2038
# (tests/emulated): the main screen's clock, a photo's name and the ONVIF date must show it.
# Build: the optimisation that ships (RelWithDebInfo, -O2) with UndefinedBehaviorSanitizer
# (alignment, overflow, shifts trap under emulation);
# AddressSanitizer does not run under qemu-user. Helper programs a test starts (simulators,
# vr_mkroot, the package maker) are the x86 ones from build/: qemu-user runs only the test itself.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
sysroot=$PWD/build-armhf-sysroot
# ARM (not Thumb) code: UBSan takes the odd address of a Thumb function for a misaligned one.
# --build: only builds. VR_JOBS=N: N compilers at a time.
. scripts/ccache.sh
cmake -S . -B build-armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake "${werror[@]}" "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS="-marm" -DCMAKE_CXX_FLAGS="-marm" -DVR_SANITIZE_UB=ON >/dev/null

# suite name, test program, gtest filter[, shards]. Left out: the log cases that start the test
# program anew in a death test (qemu-user runs no second ARM program without binfmt_misc). A case
# that reads the log its process opens at its first line runs in a process of its own. The RTSP
# suite spends its time waiting for its servers' limits and its clients (two minutes, a tenth of
# it on the processor): it runs as four shards side by side, listed first with the longest others.
suites=(
  "rtsp          test_rtsp              -RtspProtocol.RequestLineValuesAddNoLineToTheLog 4"
  "core-link     test_ircore            *"
  "phone-app     test_socket            *"
  "module-256    test_krm256_zevoc      -ZevocApp.*:ZevocPath.*:ZevocSample.*"
  "bitmaps       test_tools             *"
  "config        test_config_ini        *"
  "files         test_config_files      *"
  "string-table  test_config_store      *"
  "laser         test_laser_link        *"
  "imu           test_imu               *"
  "reticle       test_div               *"
  "rtsp-log      test_rtsp              RtspProtocol.RequestLineValuesAddNoLineToTheLog"
  "onvif-core    test_onvif_core        *"
  "onvif-parsers test_onvif_parsers     *"
  "package       test_update_package    *"
  "sdk-transport test_sdk_transport     -SdkLoadTest.SilentAndWithoutTransportUntilInitialised"
  "pixel-formats test_doduravadu        -DoduravaduLog.*"
  "image         test_ruzuzaradavu      -RuzuzaradavuLog.*"
  "temperature   test_dudizodiv         *"
  "lvgl-pixels   test_lvgl              LvglRender.*"
)
helpers=(ircore_sim ir256_sim vr_mkroot app_pack_make)

targets=(vr_app onvif_server vr_clock_shift)
for s in "${suites[@]}"; do
  read -r _ prog _ <<<"$s"
  targets+=("$prog")
done
# VR_JOBS limits the parallel compilers (ninja's default otherwise).
build() {
  local dir=$1
  shift
  if ! ninja -C "$dir" ${VR_JOBS:+-j "$VR_JOBS"} "$@" >"$dir/cross-test-build.log" 2>&1; then
    grep -v '^\[' "$dir/cross-test-build.log" >&2
    echo "armhf: the build in $dir failed" >&2
    exit 1
  fi
}
build build-armhf "${targets[@]}"
# The ARM build is warning-free: a warning of what this run compiled fails it.
no_warnings build-armhf build-armhf/cross-test-build.log || { echo "armhf: the build in build-armhf has warnings" >&2; exit 1; }
# The helper programs the tests start, for the host.
test_tree_ready ||
  cmake -S . -B build -G Ninja "${test_tree[@]}" "${werror[@]}" "${launcher[@]}" >/dev/null
build build "${helpers[@]}"
[ "${1:-}" = "--build" ] && exit 0

kind=$(file -b build-armhf/bin/vr_app)
echo "armhf: vr_app: $kind"
case "$kind" in
  *"32-bit"*"ARM"*) ;;
  *) echo "armhf: vr_app is not a 32-bit ARM program" >&2; exit 1 ;;
esac

# 64-bit time everywhere: neither program imports a 32-bit time entry point of the C library, nor
# a function of the sysroot's other libraries (built with a 32-bit time_t) that carries a time.
time64_programs=(build-armhf/bin/vr_app build-armhf/bin/onvif_server)
if ! python3 tests/emulated/time64_imports.py "$sysroot" "${time64_programs[@]}" | sed 's/^/armhf: /'; then
  echo "armhf: a program takes a 32-bit time" >&2
  exit 1
fi

logs=$(mktemp -d "${TMPDIR:-/tmp}/vr_armhf.XXXXXX")
trap 'rm -rf "$logs"' EXIT
run_suite() {
  local name=$1 prog=$2 filter=$3 shard=${4:-1/1}
  local start=$SECONDS
  if VR_BIN_DIR="$PWD/build/bin" GTEST_TOTAL_SHARDS=${shard#*/} GTEST_SHARD_INDEX=$((${shard%/*} - 1)) \
       timeout 900 qemu-arm -L "$sysroot" "build-armhf/bin/$prog" \
       --gtest_filter="$filter" --gtest_brief=1 >"$logs/$name.log" 2>&1; then
    echo "armhf: passed $name ($prog, $((SECONDS - start)) s)"
  else
    echo "armhf: FAILED $name ($prog)"
    cat "$logs/$name.log"
    touch "$logs/$name.failed"
  fi
}
export -f run_suite
export logs sysroot
# The emulated programs at a date past 2038, beside the suites: it waits on them most of its time.
clock_test() {
  local start=$SECONDS
  if VR_BIN_DIR="$PWD/build/bin" VR_ARMHF_BIN="$PWD/build-armhf/bin" VR_ARMHF_SYSROOT="$sysroot" \
       VR_CLOCK_SHIFT_LIB="$PWD/build-armhf/lib/libvr_clock_shift.so" \
       timeout 1500 tests/onvif/netns_run.sh python3 tests/emulated/test_clock_past_2038.py >"$logs/clock.log" 2>&1; then
    echo "armhf: passed clock-2040 (vr_app, onvif_server, $((SECONDS - start)) s)"
  else
    echo "armhf: FAILED clock-2040 (vr_app, onvif_server)"
    cat "$logs/clock.log"
    touch "$logs/clock.failed"
  fi
}
clock_test &
clock_pid=$!
# One run a suite, or one a shard (GoogleTest's own sharding), named NAME-K.
runs=()
for s in "${suites[@]}"; do
  read -r name prog filter shards <<<"$s"
  if [ -z "$shards" ]; then
    runs+=("$s")
  else
    for k in $(seq "$shards"); do runs+=("$name-$k $prog $filter $k/$shards"); done
  fi
done
# Two per core: the RTSP shards mostly wait, beside the others that keep the emulator busy.
printf '%s\n' "${runs[@]}" | xargs -P "$(($(nproc) * 2))" -L 1 bash -c 'run_suite "$@"' _
wait "$clock_pid"
failed=$(find "$logs" -name '*.failed' | wc -l)
echo "armhf: $(( ${#runs[@]} + 1 - failed )) passed, $failed failed"
[ "$failed" -eq 0 ]

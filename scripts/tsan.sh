#!/usr/bin/env bash
# ThreadSanitizer run of the threaded modules' test programs: the pipeline and blend stage, the
# core link, the display thread and LVGL port, key input, the mailbox, the RTSP server, the
# phone-app server, the ONVIF server and its timer, the recorder and the stream. They are built
# again in build-tsan/ from only the sources their links in the test tree (build/) use
# (tsan/make_tree.py), so build/ is built first. A report fails the run. Then the one deliberate
# race (the mailbox's store with its lock skipped) must be reported, so the check is known to work.
set -euo pipefail
cd "$(dirname "$0")/.."
tests=(test_pipeline test_capture test_ircore test_display_port test_display_keys test_config_mailbox test_rtsp
       test_socket test_onvif_core test_onvif_glue test_onvif_events)
scripts/build.sh "${tests[@]}" >/dev/null
python3 tsan/make_tree.py "${tests[@]}"
ninja -C build-tsan >/dev/null
mkdir -p build-tsan/logs

# Reports only for our own code: suppressions name third-party libraries, each with its reason.
export TSAN_OPTIONS="suppressions=$PWD/tsan/suppressions.txt halt_on_error=1 exitcode=66 second_deadlock_stack=1"
# Helper programs (simulators, the program itself) come from the test tree.
export VR_BIN_DIR=$PWD/build/bin

status=0
python3 tsan/run_tests.py "$(nproc)" build-tsan/logs "${tests[@]/#/build-tsan/bin/}" || status=1

# The deliberate race: it must end the program with the checker's report naming the store.
log=build-tsan/logs/deliberate_race.log
if build-tsan/bin/test_config_mailbox --gtest_also_run_disabled_tests \
     --gtest_filter='Mailbox.DISABLED_StoreWithoutItsLockIsReportedAsARace' >"$log" 2>&1; then
  echo "tsan: the deliberate race in the mailbox was not reported; log $log" >&2
  status=1
elif grep -q "WARNING: ThreadSanitizer: data race" "$log" && grep -q "socket_cmdFun" "$log"; then
  echo "tsan: the deliberate race in the mailbox is reported"
else
  echo "tsan: the deliberate race ended the program without the checker's report; log $log" >&2
  status=1
fi
exit $status

#!/usr/bin/env bash
# ThreadSanitizer run, in two passes. First the threaded modules' test programs: the pipeline and
# blend stage, the core link, the display thread and LVGL port, key input, the mailbox, the RTSP
# server, the phone-app server, the ONVIF server and its timer, the recorder and the stream. Then
# vr_app itself and its simulators, driven by app tests of the test tree through scenarios that
# start each of the program's threads (the README lists them). Both are built again in
# build-tsan/ from only the sources their links in the test tree (build/) use (tsan/make_tree.py),
# so build/ is built first. A report fails the run. Then the one deliberate race (the mailbox's
# store with its lock skipped) must be reported, so the check is known to work. --build: only
# builds. --modules: only the modules' tests and the deliberate race; --scenarios: only the app
# pass, on the trees a build before made (the test command runs the two as stages of their own,
# side by side with others). VR_JOBS=N: N compilers at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ccache.sh
tests=(test_pipeline test_capture test_ircore test_display_port test_display_keys test_config_mailbox test_rtsp
       test_socket test_onvif_core test_onvif_glue test_onvif_events)
# Cases of other test programs: the analogue output's pull thread over the adapter stand-in,
# which only a test process can put on the bus, and the confirm box's job (no screen of the
# program opens that box yet).
cases=(test_playback::Cvbs.* test_ui_toolkit::Popups.YesCloseBoxRunsItsJobAndReports)
# The programs of the app pass, and the app tests that drive them (these stay as the test tree
# built them: they only press keys and read files); PROGRAM::CASES runs the cases named.
programs=(vr_app ircore_sim laser_sim ir256_sim imu_sim agent_link zevoc_sample)
# Every run: the scenarios that start most of the program's threads for the least time.
scenarios=(
  test_app::VrApp.SigintRunsTheStopPathOnce
  test_main_view_app::MainViewApp.ComputerOnTheLinkTakesTheStorageAndUnpluggingMountsIt
  test_update_app::UpdateApp.AppUpdateEntryOffersThePackageAndInstallsIt
  test_factory_app::FactoryJobsApp.PotCoverResetAndImuRunTheirStepsAndTheImuOffsetsAreSaved
  test_settings_screens_app::SettingsScreensApp.InformationShowsItsRowsAndTheCardAndResetRestoresTheFactoryConfiguration
  test_settings_menu_app::SettingsMenuApp.CvbsSwitchRunsItsWorkerUnderItsSpinner
  test_krm256_zevoc::ZevocApp.ModulePictureOnScreenAndPreviewStopOnSigint
  test_sensors_app::SensorsApp.TiltAndRollFollowTheSensor
  test_dovo256_app::Dovo256App.LibraryPictureOnTheScreenAndACleanStop
)
# With --app (or VR_TSAN_APP=1) also these, the longest under the checker: the access point (its
# stream check timed out under the checker on two busy cores), the power-off countdown, the player,
# format, the bad-pixel calibration and the reticle editor's hot-spot switch.
more_scenarios=(
  test_wifi_app::WifiApp.AccessPointThroughTheKeysStartsTheScriptsTheStreamAndStopsThemInOrder
  test_main_view_app::MainViewApp.LowBatteryCountsDownToPowerOff
  test_media_app::MediaApp.VideosPlayWithTheirTimesPauseOnMenuAndReturnToTheList
  test_settings_screens_app::SettingsScreensApp.FormatRunsOnlyWhileTheGadgetIsDisconnected
  test_settings_screens_app::SettingsScreensApp.AutomaticBadPixelCalibrationReportsSuccess
  test_settings_menu_app::SettingsMenuApp.ReticleEntryOpensTheEditorOverThePictureAndLeavingAsksWhetherToSave
)
with_app=${VR_TSAN_APP:-0}
modules=1 app_pass=1
case "${1:-}" in
  --app) with_app=1 ;;
  --modules) app_pass=0 ;;
  --scenarios) modules=0 ;;
esac
[ "$with_app" = 1 ] && scenarios+=("${more_scenarios[@]}")
drivers=()
for s in "${scenarios[@]}"; do drivers+=("${s%%::*}"); done
for c in "${cases[@]}"; do drivers+=("${c%%::*}"); done
# The app pass alone builds nothing: it may run while another pass of this script builds.
if [ "$modules" = 1 ]; then
  # Quiet unless a build fails: then the end of its output says why.
  scripts/build.sh "${tests[@]}" rtsp_file_server "${programs[@]}" "${drivers[@]}" vr_mkroot app_pack_make >build/ninja-tsan.log ||
    { tail -40 build/ninja-tsan.log >&2; exit 1; }
  python3 tsan/make_tree.py "${tests[@]}" "${cases[@]%%::*}" "${programs[@]}"
  ninja -C build-tsan ${VR_JOBS:+-j "$VR_JOBS"} >build-tsan/ninja.log || { tail -40 build-tsan/ninja.log >&2; exit 1; }
  [ "${1:-}" = "--build" ] && exit 0
else
  for p in "${programs[@]}"; do
    [ -x "build-tsan/bin/$p" ] || { echo "tsan: build-tsan/bin/$p is not built (scripts/tsan.sh --build)" >&2; exit 1; }
  done
fi
mkdir -p build-tsan/logs

# Reports only for our own code: suppressions name third-party libraries, each with its reason.
export TSAN_OPTIONS="suppressions=$PWD/tsan/suppressions.txt halt_on_error=1 exitcode=66 second_deadlock_stack=1"
# Helper programs (simulators, the program itself) come from the test tree.
export VR_BIN_DIR=$PWD/build/bin
# Everything runs several times slower under the checker: the tests' deadlines and the waits they
# bound stretch (test_scaled).
export VR_TEST_TIME_SCALE=4
# The simulated core's rate the tests run at (VR_TEST_CORE_FPS in cmake/vr.cmake).
test_rate=10

status=0
# How the modules' programs run: most cases each in a process of its own, as CTest runs them, the
# longest program first. The programs whose cases need no process of their own run whole, in one
# process each: under the checker a program's start and end cost more than most of their cases.
# The capture's cases run the simulated core at 10 frames a second, as the app tests do: the
# checker orders every access by the program's own locks and hand-overs, whatever the rate, and
# at the device's rate it spent most of the pass drawing and coding pictures. The one case that
# looks at the rate keeps the device's.
bin=build-tsan/bin
whole=(test_ircore test_display_port test_display_keys test_config_mailbox test_socket test_onvif_core test_onvif_events)
rate_case=Muxer.FileStatesTheRateTheVideoInputSends
runs=("VR_CORE_FPS=$test_rate $bin/test_capture::-$rate_case" "$bin/test_capture::$rate_case")
for t in "${tests[@]}"; do
  case " test_capture ${whole[*]} " in
    *" $t "*) ;;
    *) runs+=("$bin/$t") ;;
  esac
done
for t in "${whole[@]}"; do runs+=("$bin/$t::*"); done
# Two per core: the cases mostly wait for their programs, timers and peers (one per core kept the
# cores half idle).
if [ "$modules" = 1 ]; then
  python3 tsan/run_tests.py "$(($(nproc) * 2))" build-tsan/logs "${runs[@]}" "${cases[@]/#/$bin/}" || status=1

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
fi

if [ "$app_pass" = 1 ]; then
  # The app pass: the test tree's programs, with the ones built here in their place. Every report of
  # every process goes to a file of its own; the pass is clean when there is none.
  app=build-tsan/app-bin
  rm -rf "$app" build-tsan/logs/app
  mkdir -p "$app" build-tsan/logs/app
  for f in build/bin/*; do ln -s "$PWD/$f" "$app/"; done
  for p in "${programs[@]}"; do ln -sf "$PWD/build-tsan/bin/$p" "$app/$p"; done
  app_status=0
  (
    export VR_BIN_DIR=$PWD/$app
    # The simulated core at the tests' rate, as CTest runs these very cases.
    export VR_CORE_FPS=$test_rate
    export TSAN_OPTIONS="suppressions=$PWD/tsan/suppressions.txt halt_on_error=0 second_deadlock_stack=1 log_path=$PWD/build-tsan/logs/app/report"
    rc=0
    # Two at a time: a program under the checker starts slowly, and the app tests give a start 30 s.
    python3 tsan/run_tests.py 2 build-tsan/logs/app "${scenarios[@]/#/build/bin/}" || rc=1
    # The agent links (socket client and shared-memory mailbox) through agent_link.
    if ! tests/support/in_private_ns.sh ipc python3 tests/socket/test_agent.py >build-tsan/logs/app/agent.log 2>&1; then
      echo "tsan: the agent links' test failed; log build-tsan/logs/app/agent.log" >&2
      rc=1
    fi
    exit $rc
  ) || app_status=1
  reports=$(ls build-tsan/logs/app/report.* 2>/dev/null || true)
  if [ -n "$reports" ]; then
    echo "tsan: ThreadSanitizer reports from the app pass:" >&2
    for r in $reports; do echo "== $r" >&2; head -60 "$r" >&2; done
    app_status=1
  fi
  [ $app_status -eq 0 ] && echo "tsan: app pass clean (${#scenarios[@]} scenarios)" || status=1
fi

exit $status

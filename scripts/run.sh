#!/usr/bin/env bash
# Sets up, builds an optimised tree of its own (build-run/: RelWithDebInfo, no sanitizers),
# prepares a device root and starts vr_app on this host. The tests keep their sanitized tree in
# build/ (scripts/test.sh).
# ROOT (default run-root/) is the device root; VR_WINDOW=1 shows the screen in a window;
# VR_LASER=1 fits the simulated laser range finder; VR_CVBS_ADAPTER=1 plugs the USB video
# adapter in (the analogue output's picture in sim/cvbs.png); VR_JOBS=N: N compilers at a time;
# VR_RUN_TREE=DIR runs the programs of a tree already built instead (build/, for instance).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ccache.sh
scripts/setup.sh --run
tree=${VR_RUN_TREE:-build-run}
# A warning fails the build; a tree configured before without that is configured again.
if [ "$tree" = build-run ] && ! tree_ready build-run; then
  # The first run: cmake's checks take a minute or two before the build starts.
  echo "run.sh: configuring build-run/ (first run: about 15 min with the build on three cores; log build-run/run-configure.log)"
  mkdir -p build-run
  if ! cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVR_SANITIZE=OFF -DVR_BENCH=OFF \
      "${werror[@]}" "${launcher[@]}" \
      >build-run/run-configure.log 2>&1; then
    cat build-run/run-configure.log >&2
    echo "run.sh: configuring build-run/ failed" >&2
    exit 1
  fi
fi
[ -f "$tree/build.ninja" ] || { echo "run.sh: $tree/ is not a configured build tree" >&2; exit 2; }
# The compilers' lines go to a log of their own; the console shows them only when the build fails.
echo "run.sh: building the programs in $tree/ (log $tree/run-build.log)"
if ! ninja -C "$tree" ${VR_JOBS:+-j "$VR_JOBS"} vr_app vr_mkroot ircore_sim imu_sim laser_sim >"$tree/run-build.log" 2>&1; then
  grep -v '^\[' "$tree/run-build.log" >&2
  echo "run.sh: the build in $tree/ failed" >&2
  exit 1
fi
ROOT=${ROOT:-$PWD/run-root}
"$tree/bin/vr_mkroot" "$ROOT" >"$tree/run-mkroot.log" 2>&1 || { cat "$tree/run-mkroot.log" >&2; exit 1; }
export VR_ROOT="$ROOT"
sim_pids=()
trap '[ ${#sim_pids[@]} -gt 0 ] && kill "${sim_pids[@]}" 2>/dev/null || true' EXIT
"$tree/bin/ircore_sim" >"$ROOT/sim/ircore_sim.out" 2>&1 &
sim_pids+=($!)
"$tree/bin/imu_sim" >"$ROOT/sim/imu_sim.out" 2>&1 &
sim_pids+=($!)
if [ "${VR_LASER:-0}" = 1 ]; then
  "$tree/bin/laser_sim" >"$ROOT/sim/laser_sim.out" 2>&1 &
  sim_pids+=($!)
fi
# The core is there once its serial line is linked into the root.
for _ in $(seq 100); do
  [ -e "$ROOT/dev/ttyS1" ] && break
  kill -0 "${sim_pids[0]}" 2>/dev/null || break
  sleep 0.1
done
echo "vr_app: root $ROOT, screen $ROOT/sim/screen.png, log $ROOT/var/log/vr_app.log; Ctrl-C stops it"
"$tree/bin/vr_app" "$@"

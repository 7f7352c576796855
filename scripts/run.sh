#!/usr/bin/env bash
# Sets up, builds an optimised tree of its own (build-run/: RelWithDebInfo, no sanitizers),
# prepares a device root and starts vr_app on this host. The tests keep their sanitized tree in
# build/ (scripts/test.sh).
# ROOT (default run-root/) is the device root; VR_WINDOW=1 shows the screen in a window;
# VR_LASER=1 fits the simulated laser range finder.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ccache.sh
scripts/setup.sh
if [ ! -f build-run/build.ninja ]; then
  cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVR_SANITIZE=OFF -DVR_BENCH=OFF "${launcher[@]}" >/dev/null
fi
ninja -C build-run vr_app vr_mkroot ircore_sim imu_sim laser_sim
ROOT=${ROOT:-$PWD/run-root}
build-run/bin/vr_mkroot "$ROOT"
export VR_ROOT="$ROOT"
sim_pids=()
trap '[ ${#sim_pids[@]} -gt 0 ] && kill "${sim_pids[@]}" 2>/dev/null || true' EXIT
build-run/bin/ircore_sim >"$ROOT/sim/ircore_sim.out" 2>&1 &
sim_pids+=($!)
build-run/bin/imu_sim >"$ROOT/sim/imu_sim.out" 2>&1 &
sim_pids+=($!)
if [ "${VR_LASER:-0}" = 1 ]; then
  build-run/bin/laser_sim >"$ROOT/sim/laser_sim.out" 2>&1 &
  sim_pids+=($!)
fi
# The core is there once its serial line is linked into the root.
for _ in $(seq 100); do
  [ -e "$ROOT/dev/ttyS1" ] && break
  kill -0 "${sim_pids[0]}" 2>/dev/null || break
  sleep 0.1
done
echo "vr_app: root $ROOT, screen $ROOT/sim/screen.png, log $ROOT/var/log/vr_app.log; Ctrl-C stops it"
build-run/bin/vr_app "$@"

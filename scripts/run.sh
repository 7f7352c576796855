#!/usr/bin/env bash
# Sets up, builds, prepares a device root and starts vr_app on this host.
# ROOT (default run-root/) is the device root; VR_WINDOW=1 shows the screen in a window;
# VR_LASER=1 fits the simulated laser range finder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh vr_app vr_mkroot ircore_sim imu_sim laser_sim
ROOT=${ROOT:-$PWD/run-root}
build/bin/vr_mkroot "$ROOT"
export VR_ROOT="$ROOT"
sim_pids=()
build/bin/ircore_sim >"$ROOT/sim/ircore_sim.out" 2>&1 &
sim_pids+=($!)
build/bin/imu_sim >"$ROOT/sim/imu_sim.out" 2>&1 &
sim_pids+=($!)
if [ "${VR_LASER:-0}" = 1 ]; then
  build/bin/laser_sim >"$ROOT/sim/laser_sim.out" 2>&1 &
  sim_pids+=($!)
fi
trap 'kill "${sim_pids[@]}" 2>/dev/null || true' EXIT
sleep 0.5
echo "vr_app: root $ROOT, screen $ROOT/sim/screen.png, log $ROOT/var/log/vr_app.log; Ctrl-C stops it"
build/bin/vr_app "$@"

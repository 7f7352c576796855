#!/usr/bin/env bash
# Sets up, builds, prepares a device root and starts vr_app on this host.
# ROOT (default run-root/) is the device root; VR_WINDOW=1 shows the screen in a window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh vr_app vr_mkroot ircore_sim
ROOT=${ROOT:-$PWD/run-root}
build/bin/vr_mkroot "$ROOT"
export VR_ROOT="$ROOT"
sim_pid=""
if [ -x build/bin/ircore_sim ]; then
  build/bin/ircore_sim >"$ROOT/sim/ircore_sim.out" 2>&1 &
  sim_pid=$!
  sleep 0.5
fi
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true' EXIT
echo "vr_app: root $ROOT, screen $ROOT/sim/screen.png, log $ROOT/var/log/vr_app.log; Ctrl-C stops it"
build/bin/vr_app "$@"

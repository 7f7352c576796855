#!/usr/bin/env bash
# Configures and builds the tree in build/ (AddressSanitizer and UBSan on, as the tests run), and
# installs the npm client the ONVIF tests drive, so that every test of the tree runs.
# VR_JOBS=N: N compilers at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ccache.sh
# A warning fails the build; a tree configured before without that is configured again.
if ! test_tree_ready; then
  cmake -S . -B build -G Ninja "${test_tree[@]}" "${werror[@]}" "${launcher[@]}" >/dev/null
fi
ninja -C build ${VR_JOBS:+-j "$VR_JOBS"} "$@"
scripts/npm-client.sh

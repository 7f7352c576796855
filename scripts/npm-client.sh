#!/usr/bin/env bash
# Installs the npm ONVIF client the ONVIF tests drive (tests/onvif/node_modules/), pinned by
# tests/onvif/package-lock.json. Once: quiet and quick when it is there.
set -euo pipefail
dir="$(dirname "$0")/../tests/onvif"
if [ -f "$dir/package-lock.json" ] && [ ! -d "$dir/node_modules/onvif" ]; then
  (cd "$dir" && npm ci --no-audit --no-fund --silent >/dev/null)
fi

#!/usr/bin/env bash
# Builds the ONVIF receive-path fuzz target with clang (libFuzzer, ASan, UBSan) in a tree of its
# own and runs it for the given seconds (60 by default); a finding fails the run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/../../.." && pwd)"
seconds="${1:-60}"
out="$top/build-fuzz"
mkdir -p "$out/corpus"
srcs=$(find "$top/src/onvif" -name '*.cpp')
flags="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$top/src -I$top/host/lib -I$top/host/include"
clang++ $flags -o "$out/fuzz_onvif_rx" "$here/fuzz_onvif_rx.cpp" $srcs \
  "$top/src/tool/m_log.cpp" "$top/host/lib/platform/m_path_host.cpp" "$top/host/lib/platform/m_log_sink_host.cpp" \
  $(find "$top/host/lib/platform" -name 'host_root*.cpp') -lpthread
cd "$out"
# The server's chatter on standard output is not a finding.
"$out/fuzz_onvif_rx" -max_total_time="$seconds" -max_len=8192 -timeout=10 "$out/corpus" "$here/seeds" > "$out/fuzz.log" 2>&1 || {
  tail -60 "$out/fuzz.log"
  exit 1
}
grep -E "^(Done|#[0-9]+ +DONE)" "$out/fuzz.log" | tail -1 || true

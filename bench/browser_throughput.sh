#!/usr/bin/env bash
# The page API's throughput and memory in Chromium and Firefox against the host alone on the
# same bytes (bench/browser/throughput.js), with the hosts of BUILD_DIR.
#   bench/browser_throughput.sh BUILD_DIR
# ZOLVANE_BENCH_SIZE (default 100,000,000) and ZOLVANE_BENCH_LARGE_SIZE (default 1 GiB) set
# the two documents' sizes, ZOLVANE_BROWSER one browser. The documents go to a private
# directory under TMPDIR, removed after.
set -euo pipefail
build=$(cd "${1:?usage: bench/browser_throughput.sh BUILD_DIR}" && pwd)
for program in "$build/zolvane-host" "$build/tools/zolvane-call" "$build/devcsp/devcsp"; do
  [ -x "$program" ] || { echo "browser_throughput.sh: $program is missing" >&2; exit 2; }
done
cd "$(dirname "$0")/.."
ZOLVANE_BUILD_DIR=$build exec node bench/browser/throughput.js

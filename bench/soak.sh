#!/usr/bin/env bash
# The soak: zolvane-soak for several minutes (longer than a reply session's 300 s life, so the
# files of replies left unfetched expire while it runs) on the Release host, the lone host and
# two pairs sharing one session directory. Prints the figures bench/RESULTS.md keeps.
#   bench/soak.sh BUILD_DIR [zolvane-soak options]   e.g. --seconds 60
set -euo pipefail
build=$(cd "${1:?usage: bench/soak.sh BUILD_DIR [zolvane-soak options]}" && pwd)
shift
exec "$build/bench/zolvane-soak" --host "$build/zolvane-host" --provider-dir "$build/devcsp/lib" \
  --seconds "${ZOLVANE_SOAK_SECONDS:-420}" "$@"

#!/usr/bin/env bash
# The update schedule for a million installations over a few working days
# (bench/update_schedule.mjs): the update server's expected and peak load, checked against the
# figure in README's "Publishing an update". Needs no build; the build directory is ignored.
#   bench/update_schedule.sh [BUILD_DIR]
set -euo pipefail
exec node "$(dirname "$0")/update_schedule.mjs"

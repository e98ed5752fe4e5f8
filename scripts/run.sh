#!/usr/bin/env bash
# The main job on built-in defaults: build, run a small campaign of random
# 3-SAT instances across the phase transition with `vorn batch`, and print
# its report table and the path of its plot. Arguments go to `vorn batch`
# (e.g. --jobs 2, --instances 20).
# VORN_RESULTS names the result database (default build/run-results.sqlite,
# started afresh on each run).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
db=${VORN_RESULTS:-build/run-results.sqlite}
rm -f "$db" "$db-wal" "$db-shm"
build/bin/vorn batch --variables 20..50:10 --ratios 3000..6000:500 --instances 10 --output "$db" "$@"
build/bin/vorn report "$db" --plot "${db%.sqlite}.svg"

#!/usr/bin/env bash
# The main job on built-in defaults: build, generate a random 3-SAT instance
# and run it through the module with `vorn run`, which prints the report.
# VORN_SEED and VORN_TRACK override the instance; other arguments go to `vorn run`.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
seed=${VORN_SEED:-$(printf '%064x' 2026)}
track=${VORN_TRACK:-num_variables=50,clauses_to_variables_ratio=4267}
exec build/bin/vorn run --seed "$seed" --track "$track" "$@"

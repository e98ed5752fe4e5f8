#!/usr/bin/env bash
# The main job on built-in defaults: build, generate a random 3-SAT instance, print it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
seed=${VORN_SEED:-$(printf '%064x' 2026)}
track=${VORN_TRACK:-num_variables=50,clauses_to_variables_ratio=4267}
exec build/bin/vorn generate --seed "$seed" --track "$track" "$@"

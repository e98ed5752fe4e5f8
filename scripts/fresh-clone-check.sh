#!/usr/bin/env bash
# Clones the committed tree into an empty temporary directory and runs the
# README's test command there, with nothing beside the clone: a test that
# reads material from outside the repository fails here, or reports itself
# skipped. The fuzz target runs for 10 s instead of a minute.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
git clone -q --no-hardlinks "$repo" "$work/vorn"
cd "$work/vorn"
cmake --preset default -DVORN_JSON_FUZZ_SECONDS=10 >/dev/null
scripts/test.sh

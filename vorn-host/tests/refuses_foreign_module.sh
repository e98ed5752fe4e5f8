#!/usr/bin/env bash
# A vorn run of a module built for another machine: refused before any loading,
# with exit status 1 and a message that names both machines.
# Usage: refuses_foreign_module.sh 'EXPECTED MESSAGE' VORN [EMULATOR WORDS...] -- MODULE
set -uo pipefail
expected=$1
shift
command=()
while [[ $1 != -- ]]; do command+=("$1"); shift; done
module=$2
err=$("${command[@]}" run --module "$module" --seed "$(printf '%064d' 0)" \
  --track num_variables=3,clauses_to_variables_ratio=1000 2>&1 >/dev/null)
status=$?
echo "exit status $status: $err"
[[ $status -eq 1 && $err == *"$expected"* ]]

#!/usr/bin/env bash
# Against a real single-node Slurm started here (scripts/slurm-single-node.sh):
# a job array and a job that depends on it run, and stopping the cluster
# leaves none of its daemons behind.
# Usage: slurm_test.sh SOURCE_DIR BINARY_DIR. Exit 77 (skipped) when this
# machine cannot run the cluster, unless VORN_REQUIRE_SLURM=1 (as in CI),
# which turns that into a failure.
set -euo pipefail

source_dir=$1
binary_dir=$2
readonly skipped=77
readonly job_wait_seconds=40

work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-slurm-test.XXXXXX")
cluster=$work/cluster

cleanup() {
    "$source_dir/scripts/slurm-single-node.sh" stop "$cluster" || true
    rm -rf "$work"
}
trap cleanup EXIT

status=0
"$source_dir/scripts/slurm-single-node.sh" start "$cluster" >"$work/env" 2>"$work/start.err" || status=$?
if [[ $status -ne 0 ]]; then
    if [[ $status -eq $skipped && ${VORN_REQUIRE_SLURM:-0} != 1 ]]; then
        echo "SKIPPED: no single-node Slurm here: $(<"$work/start.err")"
        exit "$skipped"
    fi
    echo "FAILED: the cluster did not start: $(<"$work/start.err")" >&2
    exit 1
fi
# shellcheck disable=SC1091
source "$work/env"

fail() {
    echo "FAILED: $*" >&2
    for log in "$cluster"/log/*.log; do
        echo "--- $log" >&2
        tail -n 20 "$log" >&2
    done
    exit 1
}

# Waits until the job has left the queue; fails after job_wait_seconds.
wait_for_job() {
    local job=$1
    for _ in $(seq 1 $((job_wait_seconds * 10))); do
        [[ -z $(squeue -h -j "$job" 2>/dev/null) ]] && return 0
        sleep 0.1
    done
    fail "job $job still queued after ${job_wait_seconds}s"
}

job_state() { scontrol show job "$1" | grep -o 'JobState=[A-Z_]*' | sort -u | tr '\n' ' '; }

check_array_and_dependency() {
    local out=$work/array array final
    mkdir -p "$out"
    array=$(sbatch --parsable --array=0-2 --chdir="$out" --output=/dev/null \
        --wrap 'echo "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" > "task.$SLURM_ARRAY_TASK_ID"') ||
        fail "sbatch --array refused"
    final=$(sbatch --parsable --dependency="afterany:$array" --chdir="$out" --output=/dev/null \
        --wrap 'cat task.* > all') || fail "sbatch --dependency refused"
    wait_for_job "$final"
    [[ $(job_state "$final") == "JobState=COMPLETED " ]] || fail "final job: $(job_state "$final")"
    [[ $(<"$out/all") == $'0/3\n1/3\n2/3' ]] || fail "array tasks wrote: $(<"$out/all")"
}

check_stop_ends_the_daemons() {
    local pids
    pids=$(cat "$cluster/slurmctld.pid" "$cluster/slurmd.pid" "$cluster/munge/munged.pid")
    "$source_dir/scripts/slurm-single-node.sh" stop "$cluster"
    for pid in $pids; do
        ! kill -0 "$pid" 2>/dev/null || fail "process $pid still runs after stop"
    done
}

[[ $(sinfo -h -N -o %t) == idle ]] || fail "node not idle: $(sinfo -N)"
check_array_and_dependency
check_stop_ends_the_daemons
echo "PASSED"

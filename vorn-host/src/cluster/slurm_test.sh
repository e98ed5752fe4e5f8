#!/usr/bin/env bash
# Against a real single-node Slurm started here (scripts/slurm-single-node.sh):
# a job array and a job that depends on it run; a small campaign run through
# `vorn batch --slurm` gives the same jobs as the same campaign run locally,
# each with the same outcome, deliveries, verification and memory counters;
# after a partial cluster run the same command submits only the missing
# shards; --partition and --array-parallelism reach Slurm; and stopping the
# cluster leaves none of its daemons behind.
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

readonly watchdog_seconds=300
watchdog=""

cleanup() {
    "$source_dir/scripts/slurm-single-node.sh" stop "$cluster" || true
    [[ -z $watchdog ]] || kill -- "-$watchdog" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# A test killed outright (a CTest timeout) runs no trap: a session of its own
# stops the cluster's daemons later, so that none outlives the test for long.
start_watchdog() {
    setsid bash -c "sleep $watchdog_seconds; '$source_dir/scripts/slurm-single-node.sh' stop '$cluster'; rm -rf '$work'" \
        </dev/null >/dev/null 2>&1 &
    watchdog=$!
}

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
start_watchdog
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

vorn=$binary_dir/bin/vorn
module=$binary_dir/modules/dpll_backtracking.so
# 2 x 3 tracks x 3 seeds across the phase transition, so that some jobs find
# a verified model and some do not. No fuel budget: where a call runs out of
# fuel depends on the search's randomly keyed hash map, so the outcome and
# the counters of a call near its budget differ from process to process.
campaign=(--variables 10,20 --ratios 3000..5000:1000 --instances 3
          --base-seed 00000000000000000000000000000000000000000000000000000000000007ea
          --module "$module" --quiet)
readonly job_count=18

# Per job, the facts that do not depend on the process: fuel and signature
# may (the search's hash map is keyed at random per process).
job_facts() {
    sqlite3 -separator ' ' "$1" "SELECT j.job, j.seed, j.num_variables, j.clauses_to_variables_ratio, o.outcome,
        o.deliveries, coalesce(o.last_verified, '-'), o.memory_current, o.memory_total, o.memory_peak
        FROM jobs j JOIN outcomes o ON o.job = j.job ORDER BY j.job"
}

# Submits the campaign, keeping what vorn printed in $work/submitted; prints the merge job's id.
submit_campaign() {
    "$vorn" batch "${campaign[@]}" --output "$work/slurm/results.sqlite" --slurm --shards 3 --jobs 1 \
        --partition debug --array-parallelism 2 >"$work/submitted" ||
        fail "vorn batch --slurm failed: $(<"$work/submitted")"
    awk '$1 == "merge" && $2 == "job" { print $3 }' "$work/submitted" | tr -d :
}

# The options reached Slurm: the array's partition and its throttle.
check_array_options() {
    local array
    array=$(awk '$1 == "job" && $2 == "array" { print $3 }' "$work/submitted" | tr -d :)
    [[ $(scontrol show job "$array" | grep -oE 'ArrayTaskThrottle=[0-9]+|Partition=[a-z]+' | sort -u | tr '\n' ' ') == \
        "ArrayTaskThrottle=2 Partition=debug " ]] || fail "array $array: $(scontrol show job "$array")"
}

check_campaign_matches_local_run() {
    mkdir -p "$work/local" "$work/slurm"
    "$vorn" batch "${campaign[@]}" --output "$work/local/results.sqlite" --jobs 2 || fail "local vorn batch failed"
    job_facts "$work/local/results.sqlite" >"$work/local.facts"
    [[ $(wc -l <"$work/local.facts") -eq $job_count ]] || fail "local run: $(wc -l <"$work/local.facts") jobs"
    [[ $(cut -d' ' -f5-7 "$work/local.facts" | sort -u | wc -l) -gt 1 ]] || fail "every job ended alike"

    local merge
    merge=$(submit_campaign)
    [[ -n $merge ]] || fail "no merge job id printed"
    wait_for_job "$merge"
    [[ $(job_state "$merge") == "JobState=COMPLETED " ]] || fail "merge job: $(job_state "$merge")"
    check_array_options
    job_facts "$work/slurm/results.sqlite" >"$work/slurm.facts"
    diff "$work/local.facts" "$work/slurm.facts" >&2 || fail "the cluster run differs from the local one"
    "$vorn" report "$work/slurm/results.sqlite" --json | grep -q "\"instances\": $job_count," ||
        fail "vorn report on the merged database: $("$vorn" report "$work/slurm/results.sqlite" --json 2>&1)"
    [[ $("$vorn" batch merge "$work/slurm/results.sqlite") == *": 0 new, $job_count of $job_count jobs done" ]] ||
        fail "a second merge added jobs"
}

# Shard 2 of 3 lost: its database gone and its jobs not in the main one.
check_resume_after_partial_run() {
    local main=$work/slurm/results.sqlite merge output
    rm "$main.shard-2-of-3"
    sqlite3 "$main" "DELETE FROM outcomes WHERE job % 3 = 1; DELETE FROM jobs WHERE job % 3 = 1"
    merge=$(submit_campaign)
    [[ -n $merge ]] || fail "no merge job id printed on resubmission"
    grep -q "^job array [0-9]*: 1 task, shards 2 of 3$" "$work/submitted" ||
        fail "resubmission was not shard 2 alone: $(<"$work/submitted")"
    wait_for_job "$merge"
    job_facts "$main" >"$work/resumed.facts"
    diff "$work/local.facts" "$work/resumed.facts" >&2 || fail "the resumed cluster run differs from the local one"
    output=$("$vorn" batch "${campaign[@]}" --output "$main" --slurm --shards 3 --jobs 1)
    [[ $output == "nothing to submit: all $job_count jobs are in $main" ]] || fail "complete campaign resubmitted: $output"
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
check_campaign_matches_local_run
check_resume_after_partial_run
check_stop_ends_the_daemons
echo "PASSED"

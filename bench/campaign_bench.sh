#!/usr/bin/env bash
# Campaign benchmarks, run by hand after a build:
#
#     bench/campaign_bench.sh [BUILD_DIR]      # default build/
#
# 1. Throughput: `vorn batch --jobs N` against the same jobs run one process
#    each by `xargs -P N vorn run --json`, on many n = 20 instances, for
#    N = 1 and N = the number of cores; jobs per second for both.
# 2. The result writer: rows per second at the start and at the end of a
#    database of 100,000 tiny rows (build/bench/result_store_bench).
# 3. Memory: the peak resident size of `vorn batch` for campaigns of
#    increasing size, which must stay flat (the grid is streamed, not built).
#
# Environment: JOBS (jobs per throughput run, default 4000), MEMORY_JOBS
# (the sizes of the memory runs, default "1000 10000 100000"), CORES
# (default nproc).
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
vorn=$build/bin/vorn
jobs=${JOBS:-4000}
memory_jobs=${MEMORY_JOBS:-"1000 10000 100000"}
cores=${CORES:-$(nproc)}
work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-campaign-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

readonly base_seed=00000000000000000000000000000000000000000000000000000000000007ea
readonly ratio=4260

now() { date +%s.%N; }
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", n / s }'; }

# The campaign's jobs as `vorn run` arguments, one job a line, read back from
# the database that `vorn batch` wrote, so that both sides run the same seeds.
job_lines() {
    sqlite3 -separator ' ' "$1" \
        "SELECT '--seed', seed, '--track', 'num_variables=' || num_variables || ',clauses_to_variables_ratio=' || clauses_to_variables_ratio FROM jobs ORDER BY job"
}

throughput() {
    local parallel=$1 db=$work/throughput-$1.sqlite start batch_seconds xargs_seconds
    start=$(now)
    "$vorn" batch --variables 20 --ratios $ratio --instances "$jobs" --base-seed $base_seed \
        --jobs "$parallel" --output "$db" --quiet >/dev/null
    batch_seconds=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
    job_lines "$db" >"$work/jobs.txt"
    [[ $(wc -l <"$work/jobs.txt") -eq $jobs ]] || { echo "expected $jobs jobs in $db" >&2; exit 1; }
    start=$(now)
    # vorn run exits 3 or 4 for a module error or out of fuel; xargs then says
    # 123, which is not a failure of the measurement.
    xargs -P "$parallel" -L 1 "$vorn" run --json <"$work/jobs.txt" >/dev/null || [[ $? -eq 123 ]]
    xargs_seconds=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
    printf '%-4s %8d %14s %14s\n' "$parallel" "$jobs" "$(rate "$jobs" "$batch_seconds")" \
        "$(rate "$jobs" "$xargs_seconds")"
}

echo "== throughput: jobs/s, n = 20, ratio $ratio"
printf '%-4s %8s %14s %14s\n' N jobs "vorn batch" "xargs vorn run"
throughput 1
[[ $cores -eq 1 ]] || throughput "$cores"

echo
echo "== result writer: 100,000 tiny rows"
"$build/bench/result_store_bench" --benchmark_counters_tabular=true

echo
echo "== memory: peak resident size of vorn batch"
printf '%10s %12s\n' jobs "peak KiB"
for count in $memory_jobs; do
    # A budget of one unit ends every call at its first flush, so the run
    # measures the campaign's own bookkeeping, not the search.
    /usr/bin/time -f %M -o "$work/peak" "$vorn" batch --variables 20 --ratios $ratio --instances "$count" \
        --base-seed $base_seed --fuel 1 --jobs "$cores" --output "$work/memory-$count.sqlite" --quiet >/dev/null
    printf '%10d %12d\n' "$count" "$(<"$work/peak")"
done

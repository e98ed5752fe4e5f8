// links: vorn_store
// The result writer as `vorn batch` drives it: one row per finished job, a
// commit every so many rows. The database must not slow down as it grows:
// the benchmark fills 100,000 tiny rows and reports the rate of the first
// and of the last chunk of them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "store/result_store.hpp"

namespace {

namespace fs = std::filesystem;
using vorn::store::ResultRow;
using vorn::store::ResultStore;

constexpr std::uint64_t total_rows = 100'000;
constexpr std::uint64_t chunk_rows = 5'000;
// About what the batch run's half-second commit gathers at a few thousand jobs a second.
constexpr std::uint64_t rows_per_commit = 1'000;

ResultRow tiny_row(std::uint64_t job) {
    ResultRow row;
    row.job.job = job;
    row.job.seed = std::string(64, 'a');
    row.job.num_variables = 20;
    row.job.clauses_to_variables_ratio = 4260;
    row.job.instance = job;
    row.job.num_clauses = 85;
    row.outcome.outcome = "returned_success";
    row.outcome.deliveries = 2;
    row.outcome.last_verified = true;
    row.outcome.fuel_used = 200'000 + static_cast<std::int64_t>(job % 1000);
    row.outcome.runtime_signature = 0x9e3779b97f4a7c15ULL * (job + 1);
    row.outcome.memory_current = 0;
    row.outcome.memory_total = 7104;
    row.outcome.memory_peak = 5420;
    row.outcome.wall_seconds = 0.0008;
    row.outcome.finished_at = "2026-12-21T02:00:00Z";
    return row;
}

vorn::store::CampaignRecord campaign() {
    vorn::store::CampaignRecord record;
    record.definition = R"({"num_variables":[20]})";
    record.started_at = "2026-12-21T02:00:00Z";
    record.host = "bench";
    record.vorn_version = "bench";
    record.module_path = "/dev/null";
    record.module_sha256 = std::string(64, '0');
    record.job_count = total_rows;
    return record;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ResultWriterAsItGrows(benchmark::State &state) {
    fs::path path = fs::temp_directory_path() / ("vorn-store-bench-" + std::to_string(::getpid()) + ".sqlite");
    double first_chunk = 0, last_chunk = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (const char *suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
        state.ResumeTiming();
        ResultStore store = ResultStore::open_for_writing(path);
        store.create_campaign(campaign());
        for (std::uint64_t chunk = 0; chunk < total_rows / chunk_rows; ++chunk) {
            auto start = std::chrono::steady_clock::now();
            for (std::uint64_t i = 0; i < chunk_rows; ++i) {
                store.add(tiny_row(chunk * chunk_rows + i));
                if (store.pending() >= rows_per_commit) store.commit();
            }
            store.commit();
            double seconds = seconds_since(start);
            if (chunk == 0) first_chunk = seconds;
            last_chunk = seconds;
        }
    }
    for (const char *suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
    state.counters["rows"] = static_cast<double>(total_rows);
    state.counters["first_rows_per_s"] = static_cast<double>(chunk_rows) / first_chunk;
    state.counters["last_rows_per_s"] = static_cast<double>(chunk_rows) / last_chunk;
}
BENCHMARK(BM_ResultWriterAsItGrows)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

// The DPLL solver on random 3-SAT at the threshold ratio 4267 (n = 50, 100,
// 150; fixed seeds), beside minisat on the very same instances. Reports search
// levels (nodes) per second and the time per instance; minisat's time includes
// starting its process, and its own CPU figure is reported separately.
// links: vorn_dpll_backtracking vorn_challenges
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/list.hpp"
#include "satisfiability/challenge.hpp"
#include "satisfiability/dpll_backtracking/dpll.hpp"

namespace {

using vorn::satisfiability::Challenge;
using vorn::satisfiability::Seed;
using vorn::satisfiability::Track;
namespace dpll = vorn::algorithms::satisfiability::dpll_backtracking;

// Times a DPLL search and an external minisat process on identical random instances, so that their
// figures can be set side by side. Both draw on one generator whose output depends only on the
// size and an index. The in-process benchmarks hand each clause list and a zeroed assignment to
// the solver and sum the levels it reports. The other one first writes the clauses out as DIMACS
// files, then runs minisat on each and parses the CPU time it prints.
constexpr std::uint32_t threshold_ratio = 4267;

// Fewer instances as they grow: the search needs roughly ten times the levels per 25 more variables.
int instances_for(std::uint64_t n) { return n <= 50 ? 20 : n <= 100 ? 5 : 2; }

// Builds the same set for a given n on every call, which is what lets separate benchmarks be
// compared. Only the first two seed bytes vary: the index i and n, of which the low byte is kept,
// so sizes 256 apart would share it.
std::vector<Challenge> instances(std::uint64_t n) {
    std::vector<Challenge> challenges;
    for (int i = 0; i < instances_for(n); ++i) {
        Seed seed{};
        for (std::size_t b = 0; b < seed.size(); ++b) seed[b] = static_cast<std::uint8_t>(b * 7 + 1);
        seed[0] = static_cast<std::uint8_t>(i);
        seed[1] = static_cast<std::uint8_t>(n);
        challenges.push_back(Challenge::generate_instance(seed, Track{n, threshold_ratio}));
    }
    return challenges;
}

void dpll_threshold(benchmark::State &state) {
    const auto n = static_cast<std::uint64_t>(state.range(0));
    std::vector<Challenge> challenges = instances(n);
    std::uint64_t levels = 0, satisfiable = 0;
    for (auto _ : state) {
        for (const Challenge &challenge : challenges) {
            auto assignment = vorn::rt::List<dpll::Value>::zeroed(n);
            dpll::SearchStats stats;
            satisfiable += dpll::dpll(challenge.clauses.span(), assignment.span(), &stats);
            levels += stats.levels;
        }
    }
    double solved = static_cast<double>(state.iterations() * challenges.size());
    state.counters["nodes_per_second"] = benchmark::Counter(static_cast<double>(levels), benchmark::Counter::kIsRate);
    // Inverting the rate turns it into time per level: 1,000,000 levels in 2 seconds give 500,000
    // per second above and 2 microseconds here.
    state.counters["seconds_per_node"] =
        benchmark::Counter(static_cast<double>(levels), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["nodes_per_instance"] = static_cast<double>(levels) / solved;
    state.counters["seconds_per_instance"] =
        benchmark::Counter(solved, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Each pass solves the same set, so dividing by the passes gives the satisfiable instances in
    // one set, at most 20 for n = 50.
    state.counters["satisfiable"] = static_cast<double>(satisfiable) / static_cast<double>(state.iterations());
}

// One instance solved once (arguments: n, instance index): a run short enough
// for an instruction count under callgrind.
void dpll_instance(benchmark::State &state) {
    const auto n = static_cast<std::uint64_t>(state.range(0));
    std::vector<Challenge> challenges = instances(n);
    const auto index = static_cast<std::size_t>(state.range(1));
    // The set shrinks as n grows: index 4 is valid for n = 100, but for n = 150 only 0 and 1 are.
    if (index >= challenges.size()) return state.SkipWithError("no such instance");
    std::uint64_t levels = 0;
    for (auto _ : state) {
        auto assignment = vorn::rt::List<dpll::Value>::zeroed(n);
        dpll::SearchStats stats;
        benchmark::DoNotOptimize(dpll::dpll(challenges[index].clauses.span(), assignment.span(), &stats));
        levels += stats.levels;
    }
    state.counters["nodes"] = static_cast<double>(levels) / static_cast<double>(state.iterations());
    state.counters["seconds_per_node"] =
        benchmark::Counter(static_cast<double>(levels), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Returns a message when the file cannot be opened, otherwise an empty string. Each clause becomes
// its signed literals closed by a 0, so (3, -7, 12) is written as 3 -7 12 0.
std::string write_dimacs(const Challenge &challenge, const std::string &path) {
    FILE *out = std::fopen(path.c_str(), "w");
    if (out == nullptr) return "cannot write " + path;
    std::fprintf(out, "p cnf %llu %llu\n", static_cast<unsigned long long>(challenge.num_variables),
                 static_cast<unsigned long long>(challenge.clauses.size()));
    for (const auto &clause : challenge.clauses) {
        for (std::int32_t literal : clause) std::fprintf(out, "%d ", literal);
        std::fputs("0\n", out);
    }
    std::fclose(out);
    return {};
}

// minisat's own "CPU time" line, in seconds; negative when it cannot be run.
double run_minisat(const std::string &cnf) {
    std::string command = "minisat -verb=1 " + cnf + " 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char line[512];
    double cpu = -1;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        // A line that does not match leaves cpu as it was, so -1 survives when minisat is missing
        // and nothing reaches the pipe. The blanks in the format match any run of spaces,
        // including padding before the colon.
        std::sscanf(line, "CPU time : %lf", &cpu);
    }
    pclose(pipe);
    return cpu;
}

void minisat_threshold(benchmark::State &state) {
    const auto n = static_cast<std::uint64_t>(state.range(0));
    std::vector<Challenge> challenges = instances(n);
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vorn-dpll-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return state.SkipWithError("cannot make a temporary directory");
    std::string directory = pattern;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < challenges.size(); ++i) {
        files.push_back(directory + "/" + std::to_string(i) + ".cnf");
        std::string error = write_dimacs(challenges[i], files.back());
        if (!error.empty()) return state.SkipWithError(error.c_str());
    }
    double cpu = 0;
    for (auto _ : state) {
        for (const std::string &file : files) {
            double seconds = run_minisat(file);
            if (seconds < 0) {
                state.SkipWithError("minisat did not run");
                break;
            }
            cpu += seconds;
        }
    }
    // rmdir removes only an empty directory, so the files go first.
    for (const std::string &file : files) std::remove(file.c_str());
    rmdir(directory.c_str());
    double solved = static_cast<double>(state.iterations() * files.size());
    state.counters["seconds_per_instance"] =
        benchmark::Counter(solved, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["minisat_cpu_seconds_per_instance"] = cpu / solved;
}

BENCHMARK(dpll_threshold)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(dpll_threshold)->Arg(150)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(dpll_instance)->Args({50, 0})->Args({100, 0})->Args({150, 0})->Unit(benchmark::kMillisecond)->Iterations(1);
// The solving happens in a child process, whose CPU time the benchmark's own CPU clock does not
// count, so wall time has to drive the iteration count and the rate counter.
BENCHMARK(minisat_threshold)->Arg(50)->Arg(100)->Arg(150)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

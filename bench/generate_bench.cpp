// Instance generation at the scale of a large track: 100,000 variables, 426,700 clauses.
// links: vorn_challenges
#include <benchmark/benchmark.h>

#include <cstdint>

#include "satisfiability/challenge.hpp"

namespace {

using vorn::satisfiability::Challenge;
using vorn::satisfiability::Seed;
using vorn::satisfiability::Track;

// Times the building of one instance, with seed and track fixed beforehand so that each pass
// repeats the same work. Destroying the instance falls inside the timed loop too.
void generate_instance(benchmark::State &state) {
    const Track track{static_cast<std::uint64_t>(state.range(0)), 4267};
    Seed seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i);
    std::uint64_t clauses = 0;
    for (auto _ : state) {
        Challenge challenge = Challenge::generate_instance(seed, track);
        clauses = challenge.clauses.size();
        benchmark::DoNotOptimize(challenge.clauses.data());
    }
    state.counters["clauses"] = static_cast<double>(clauses);
    // The clause count is the same in each pass, so the last one times the passes gives the total,
    // reported as clauses per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * clauses));
}

BENCHMARK(generate_instance)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();

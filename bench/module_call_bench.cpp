// links: vorn_host
// The cost of one module call as the host makes it: in process, and through
// the child-process runner that `vorn run` uses (fork, pipes, wait).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "host/module.hpp"
#include "host/records.hpp"
#include "host/runner.hpp"
#include "satisfiability/challenge.hpp"

namespace {

namespace sat = vorn::satisfiability;
using vorn::host::Module;

constexpr const char *module_path = VORN_BINARY_DIR "/modules/dpll_backtracking.so";

sat::Challenge default_instance(std::uint64_t num_variables) {
    sat::Seed seed{};
    seed[31] = 0xea, seed[30] = 0x07;  // the main job's seed, 2026
    return sat::Challenge::generate_instance(seed, {num_variables, 4267});
}

vorn_error ignore_solution(void *, const vorn_solution *) { return nullptr; }
const vorn_callback_vtable ignoring = {nullptr, 0, 1, nullptr, nullptr, ignore_solution};

void BM_EntryPointInProcess(benchmark::State &state) {
    vorn::host::LoadedModule loaded = Module::load(module_path);
    if (!loaded.module) return state.SkipWithError(loaded.error.c_str());
    sat::Challenge challenge = default_instance(static_cast<std::uint64_t>(state.range(0)));
    vorn_text absent = {VORN_TEXT_ABSENT, nullptr, 0};
    for (auto _ : state) {
        loaded.module->counters().set_fuel(INT64_MAX / 2);
        vorn_error error = loaded.module->entry_point()(&vorn::host::as_record(challenge), nullptr, &ignoring, &absent);
        if (error != nullptr) error->vtable->drop(error);
    }
}
BENCHMARK(BM_EntryPointInProcess)->Arg(20)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_RunInChild(benchmark::State &state) {
    sat::Challenge challenge = default_instance(static_cast<std::uint64_t>(state.range(0)));
    vorn::host::RunRequest request{&vorn::host::as_record(challenge), std::nullopt, 1'000'000'000, std::nullopt, {}};
    for (auto _ : state) {
        std::string error;
        vorn::host::RunResult result = vorn::host::run_in_child(module_path, request, error);
        if (!error.empty()) return state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(result.deliveries);
    }
}
BENCHMARK(BM_RunInChild)->Arg(20)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

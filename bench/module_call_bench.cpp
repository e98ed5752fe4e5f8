// links: vorn_host
// The cost of one module call as the host makes it: in process, through the
// child-process runner that `vorn run` uses (fork, load in the child, pipes,
// wait), and many such calls at once driven from one thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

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

// The parent's look at the module's ELF headers before each child starts.
void BM_CheckModuleFile(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(vorn::host::check_module_file(module_path));
}
BENCHMARK(BM_CheckModuleFile)->Unit(benchmark::kMicrosecond);

// range(0) calls on 20 variables started together and polled by one thread until all are done.
void BM_RunManyInChildren(benchmark::State &state) {
    using vorn::host::ChildCall;
    sat::Challenge challenge = default_instance(20);
    vorn::host::RunRequest request{&vorn::host::as_record(challenge), std::nullopt, 1'000'000'000, std::nullopt, {}};
    auto count = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        std::vector<std::unique_ptr<ChildCall>> calls;
        std::vector<ChildCall *> pointers;
        std::string error;
        for (std::size_t i = 0; i < count; ++i) {
            calls.push_back(ChildCall::start(module_path, request, error));
            if (!calls.back()) return state.SkipWithError(error.c_str());
            pointers.push_back(calls.back().get());
        }
        while (!std::all_of(pointers.begin(), pointers.end(), [](ChildCall *call) { return call->finished(); })) {
            vorn::host::wait_for_calls(pointers);
        }
        for (auto &call : calls) benchmark::DoNotOptimize(call->take_result(error).deliveries);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(BM_RunManyInChildren)->Arg(1)->Arg(4)->Arg(12)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The cost of metering: the same work through the metered module and its
// unmetered twin, timed side by side in every iteration, with the ratio
// metered/unmetered as a counter (goals: at most 1.2 on the solver, 1.3 on
// the text). Workloads: the solver benchmark's threshold instances through
// entry_point, and reading a 1 MiB hyperparameter text (on an instance with
// an empty clause, so the search itself is immediate).
//
// For instruction counts and profiles, one workload runs once through one module:
//   metering_bench --profile MODULE.so solver50|solver100|text|keys:ORDER:MIB[:TIMES]
// e.g. under `valgrind --tool=callgrind --toggle-collect=entry_point`.
// links: vorn_challenges dl
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/key_order_text.hpp"
#include "host/allocator.hpp"
#include "satisfiability/challenge.hpp"
#include "vorn/module_abi.h"

namespace {

using vorn::satisfiability::Challenge;
using Clock = std::chrono::steady_clock;

struct LoadedModule {
    vorn_entry_point_fn entry_point;
    std::int64_t *fuel;

    explicit LoadedModule(const std::string &path) {
        void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "Error: cannot load %s: %s (build the modules first)\n", path.c_str(), dlerror());
            std::exit(1);
        }
        entry_point = reinterpret_cast<vorn_entry_point_fn>(dlsym(handle, "entry_point"));
        fuel = static_cast<std::int64_t *>(dlsym(handle, "__fuel_remaining"));
    }
};

// Loaded once per path: the benchmark and the profile mode share the loader.
const LoadedModule &loaded(const std::string &path) {
    static std::map<std::string, LoadedModule> modules;
    auto found = modules.find(path);
    if (found == modules.end()) found = modules.try_emplace(path, path).first;
    return found->second;
}

const LoadedModule &metered() {
    return loaded(VORN_BINARY_DIR "/modules/dpll_backtracking.so");
}
const LoadedModule &unmetered() {
    return loaded(VORN_BINARY_DIR "/modules/dpll_backtracking.unmetered.so");
}

vorn_error ignore_solution(void *, const vorn_solution *) { return nullptr; }
const vorn_callback_vtable ignoring = {nullptr, 0, 1, nullptr, nullptr, ignore_solution};
const vorn_text no_text = {VORN_TEXT_ABSENT, nullptr, 0};

// The instances of the solver benchmark: threshold ratio, fixed seeds.
std::vector<Challenge> threshold_instances(std::uint64_t n, int count) {
    std::vector<Challenge> challenges;
    for (int i = 0; i < count; ++i) {
        vorn::satisfiability::Seed seed{};
        for (std::size_t b = 0; b < seed.size(); ++b) seed[b] = static_cast<std::uint8_t>(b * 7 + 1);
        seed[0] = static_cast<std::uint8_t>(i);
        seed[1] = static_cast<std::uint8_t>(n);
        challenges.push_back(Challenge::generate_instance(seed, {n, 4267}));
    }
    return challenges;
}

// Times one call; the text, if any, is copied into a fresh buffer outside the timed part.
double timed_call(const LoadedModule &module, const vorn_challenge &challenge, const std::string *text) {
    vorn_text record = no_text;
    if (text != nullptr) {
        std::uint8_t *buffer = vorn::host::allocate_shared_buffer(text->size());
        std::memcpy(buffer, text->data(), text->size());
        record = {text->size(), buffer, text->size()};
    }
    *module.fuel = std::int64_t{1} << 60;
    auto start = Clock::now();
    vorn_error error = module.entry_point(&challenge, nullptr, &ignoring, &record);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (error != nullptr) error->vtable->drop(error);
    return seconds;
}

// Runs the same calls through both modules, each going first in every other
// iteration (whichever runs second finds the caches and the heap as the first
// left them), and reports both times and their ratio.
template <typename Calls>
void compare(benchmark::State &state, Calls calls) {
    double metered_seconds = 0, unmetered_seconds = 0;
    bool metered_first = true;
    for (auto _ : state) {
        double m = 0, u = 0;
        if (metered_first) {
            m = calls(metered());
            u = calls(unmetered());
        } else {
            u = calls(unmetered());
            m = calls(metered());
        }
        metered_first = !metered_first;
        metered_seconds += m;
        unmetered_seconds += u;
        state.SetIterationTime(m);
    }
    double iterations = static_cast<double>(state.iterations());
    state.counters["metered_ms"] = 1e3 * metered_seconds / iterations;
    state.counters["unmetered_ms"] = 1e3 * unmetered_seconds / iterations;
    state.counters["ratio"] = metered_seconds / unmetered_seconds;
}

void threshold_entry_point(benchmark::State &state) {
    const auto n = static_cast<std::uint64_t>(state.range(0));
    std::vector<Challenge> challenges = threshold_instances(n, n <= 50 ? 20 : 5);
    compare(state, [&](const LoadedModule &module) {
        double seconds = 0;
        for (const Challenge &challenge : challenges) {
            seconds += timed_call(module, reinterpret_cast<const vorn_challenge &>(challenge), nullptr);
        }
        return seconds;
    });
}

std::string hyperparameter_text(std::size_t bytes) {
    std::string text = "{";
    for (int key = 0; text.size() < bytes; ++key) {
        if (key != 0) text += ",";
        text += "\"key" + std::to_string(key) + "\":[" + std::to_string(key * 31) +
                ",-2.5e3,\"text with \\u00e9scapes\",true,null,{\"nested\":[1,2,3]}]";
    }
    return text + "}";
}

// An instance with an empty clause: the search ends at once, the text is all the work.
struct TextChallenge {
    std::vector<std::vector<std::int32_t>> clauses = {{1, 2}, {}};
    std::vector<vorn_clause> headers;
    vorn_challenge challenge{};

    TextChallenge() {
        for (auto &clause : clauses) headers.push_back({clause.size(), clause.data(), clause.size()});
        challenge.clauses = {headers.size(), headers.data(), headers.size()};
        challenge.num_variables = 2;
    }
};

void hyperparameters_1mib(benchmark::State &state) {
    const std::string text = hyperparameter_text(1 << 20);
    TextChallenge instance;
    compare(state, [&](const LoadedModule &module) { return timed_call(module, instance.challenge, &text); });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Times as `compare` does, and reports the fuel that one metered read draws.
void hyperparameter_key_orders(benchmark::State &state) {
    // Ascending, descending, shuffled keys or runs of keys (orders 0 to 3): about the same cost wanted.
    const std::string text = vorn::bench::key_order_text(static_cast<vorn::bench::KeyOrder>(state.range(0)),
                                                         static_cast<std::size_t>(state.range(1)));
    TextChallenge instance;
    compare(state, [&](const LoadedModule &module) { return timed_call(module, instance.challenge, &text); });
    timed_call(metered(), instance.challenge, &text);
    state.counters["fuel_M"] = static_cast<double>((std::int64_t{1} << 60) - *metered().fuel) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

int profile(const std::string &path, const std::string &workload) {
    const LoadedModule &module = loaded(path);
    if (workload == "text") {
        const std::string text = hyperparameter_text(1 << 20);
        TextChallenge instance;
        std::printf("%.3f ms\n", 1e3 * timed_call(module, instance.challenge, &text));
        return 0;
    }
    if (workload.rfind("keys:", 0) == 0) {
        // keys:ORDER:MIB[:TIMES], the reading of key_order_text alone: the best and the mean of TIMES.
        unsigned order = 0, mebibytes = 1, times = 1;
        if (std::sscanf(workload.c_str(), "keys:%u:%u:%u", &order, &mebibytes, &times) < 2 || order > 3 ||
            mebibytes == 0 || mebibytes > 1024 || times == 0) {
            std::fprintf(stderr, "Error: '%s' is not keys:ORDER:MIB[:TIMES] (order 0 to 3, 1 to 1024 MiB)\n",
                         workload.c_str());
            return 2;
        }
        const std::string text = vorn::bench::key_order_text(static_cast<vorn::bench::KeyOrder>(order), mebibytes);
        TextChallenge instance;
        double best = 1e9, total = 0;
        for (unsigned i = 0; i < times; ++i) {
            const double seconds = timed_call(module, instance.challenge, &text);
            best = std::min(best, seconds);
            total += seconds;
        }
        std::printf("%.3f ms (best of %u; mean %.3f ms)\n", 1e3 * best, times, 1e3 * total / times);
        return 0;
    }
    for (std::uint64_t n : {50, 100}) {
        if (workload != "solver" + std::to_string(n)) continue;
        double seconds = 0;
        for (const Challenge &challenge : threshold_instances(n, n <= 50 ? 20 : 5)) {
            seconds += timed_call(module, reinterpret_cast<const vorn_challenge &>(challenge), nullptr);
        }
        std::printf("%.3f ms\n", 1e3 * seconds);
        return 0;
    }
    std::fprintf(stderr, "Error: unknown workload '%s' (solver50, solver100, text or keys:ORDER:MIB[:TIMES])\n", workload.c_str());
    return 2;
}

}  // namespace

BENCHMARK(threshold_entry_point)->Arg(50)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(hyperparameters_1mib)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(hyperparameter_key_orders)
    ->ArgNames({"order", "MiB"})
    ->ArgsProduct({{0, 1}, {1, 2, 4, 8, 16}})
    ->ArgsProduct({{2, 3}, {1, 4, 16}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

// The modules' storage comes from this process's malloc. By default glibc
// gives memory back to the system when the heap's top shrinks and maps large
// blocks afresh, with a threshold that moves as blocks are released, so the
// page faults of regrowing land on whichever call happens to come next: a
// cost of the heap's history, not of the code measured. A fixed heap takes
// that out of both modules' times alike.
void keep_the_heap_steady() {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, 64 << 20);
}

int main(int argc, char **argv) {
    keep_the_heap_steady();
    if (argc >= 2 && std::strcmp(argv[1], "--profile") == 0) {
        if (argc != 4) {
            std::fprintf(stderr, "Usage: %s --profile MODULE.so solver50|solver100|text|keys:ORDER:MIB[:TIMES]\n", argv[0]);
            return 2;
        }
        return profile(argv[2], argv[3]);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

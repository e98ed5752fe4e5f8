// Prints what every deterministic metered path of one build draws: fuel,
// signature fold and memory counters, one line per path. Two builds of the
// same sources and build seed (for two architectures) are compared line by
// line (compare_figures.py).
//
//   metered_figures BUILD_DIR
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <string>

#include "deterministic_paths.hpp"
#include "metered_library.hpp"

namespace {

using namespace vorn::metering::test;

// Loads three metered libraries from one build directory and prints a line for each measured run,
// on a single thread and in a fixed order. The module comes first, with each deterministic case
// and then help, followed by the generator on each track and the exercise library. Each figure is
// a difference taken around a call, so a line shows what that call drew and not what the globals
// happened to hold. A library that fails to load or lacks a symbol throws, and main turns that
// into status 1.
void print_module_figures(const std::string &build) {
    MeteredLibrary module(build + "/modules/dpll_backtracking.so");
    for (const DeterministicCase &c : deterministic_cases()) {
        module.clear_memory_counters();
        Call call = call_entry_point(module, c.instance, c.text);
        std::printf("module %s: %s, %d deliveries, fuel %" PRId64 ", signature %016" PRIx64
                    ", memory %" PRId64 "/%" PRId64 "/%" PRId64 "\n",
                    c.name, call.succeeded ? "success" : "error", call.deliveries, call.fuel, call.signature_fold,
                    module.current_memory(), module.total_memory(), module.peak_memory());
    }
    // help is called directly and not through call_entry_point, so its budget and starting
    // signature are set up by hand here.
    module.fuel() = module_budget;
    std::uint64_t before = module.signature();
    // Empties this program's own buffer first, so the module lines stay ahead of the help text
    // even if that text leaves by another route.
    std::fflush(stdout);
    module.symbol<void()>("help")();
    std::printf("module help: fuel %" PRId64 ", signature %016" PRIx64 "\n", module_budget - module.fuel(),
                before ^ module.signature());
}

void print_generator_figures(const std::string &build) {
    MeteredLibrary generator(build + "/tests/metered/generator_o2.so");
    for (GeneratorTrack track : generator_tracks) {
        Generation g = generate(generator, track);
        std::printf("generator %" PRIu64 " variables, ratio %u: %" PRId64 " clauses, fuel %" PRId64
                    ", signature %016" PRIx64 ", memory %" PRId64 "/%" PRId64 "/%" PRId64 "\n",
                    track.num_variables, track.ratio, g.clauses, g.fuel, g.signature_fold, g.memory_left,
                    g.total_memory, g.peak_memory);
    }
}

// Resets the fuel but not the signature. XOR with the value from before removes what earlier calls
// folded, so a line does not depend on the lines above it.
template <typename Call>
void print_charge(const MeteredLibrary &library, const char *name, Call call) {
    library.fuel() = module_budget;
    std::uint64_t before = library.signature();
    call();
    std::printf("exercise %s: fuel %" PRId64 ", signature %016" PRIx64 "\n", name, module_budget - library.fuel(),
                before ^ library.signature());
}

void print_exercise_figures(const std::string &build) {
    MeteredLibrary exercise(build + "/tests/metered/exercise_o2.so");
    using WorkFn = std::uint64_t(int);
    using CatchFn = int(int);
    for (int rounds : {0, 1, 7, 100}) {
        std::string name = "work(" + std::to_string(rounds) + ")";
        print_charge(exercise, name.c_str(), [&] { exercise.symbol<WorkFn>("exercise_work")(rounds); });
    }
    print_charge(exercise, "catch_unwind(3)", [&] { exercise.symbol<CatchFn>("exercise_catch_unwind")(3); });
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: metered_figures BUILD_DIR\n");
        return 2;
    }
    try {
        print_module_figures(argv[1]);
        print_generator_figures(argv[1]);
        print_exercise_figures(argv[1]);
    } catch (const std::exception &failure) {
        // Lines printed before the failure stay on stdout, so the status is what tells a short
        // listing from a whole one.
        std::fprintf(stderr, "metered_figures: %s\n", failure.what());
        return 1;
    }
    return 0;
}

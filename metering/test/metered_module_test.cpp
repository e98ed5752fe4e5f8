// Metering as it stands in the real module: help and entry_point flush, memory
// comes back after every call, threads add up, and the module built at -O0
// draws and folds exactly what the module as built does.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "metered_library.hpp"
#include "deterministic_paths.hpp"
#include "vorn/module_abi.h"

namespace {

using namespace vorn::metering::test;

// Runs the real module through its two exported functions and checks the counters around each
// call. Calls that return go mostly through call_entry_point, which reports fuel, fold, deliveries
// and memory change together. Runs that must stop for lack of fuel take place in a child process,
// and the parent reads their output and status. The deterministic cases serve as the common input:
// they are checked singly, then on threads at once, then on two builds of the module.
const std::string module_path = std::string(VORN_BINARY_DIR) + "/modules/dpll_backtracking.so";
const std::string module_o0_path = std::string(VORN_BINARY_DIR) + "/tests/metered/dpll_backtracking_o0.so";

constexpr std::int64_t big_budget = module_budget;

TEST(MeteredModule, HelpDrawsFuelAndFlushesAtItsReturn) {
    MeteredLibrary module(module_path);
    auto *help = module.symbol<void()>("help");
    // Measured in the first child and used as the exact price of help in the second, so the first
    // block must succeed before the rest makes sense.
    std::int64_t drawn = 0;
    {
        auto child = run_in_child([&] {
            module.fuel() = big_budget;
            help();
            std::printf("[%ld]", static_cast<long>(big_budget - module.fuel()));
        });
        ASSERT_EQ(child.status, 0);
        std::string prefix = "No help information available.\n[";
        ASSERT_EQ(child.out.substr(0, prefix.size()), prefix);
        // The number starts right after the opening bracket, and stoll stops at the closing one.
        drawn = std::stoll(child.out.substr(prefix.size()));
    }
    EXPECT_GT(drawn, 0);
    // One unit short: the flush at help's return stops the process after the text.
    std::uint64_t signature = module.signature();
    auto child = run_in_child([&] {
        module.fuel() = drawn - 1;
        help();
        std::printf("[not stopped]");
    });
    EXPECT_EQ(child.status, 87);
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(child.out.rfind("No help information available.\n", 0), 0u) << child.out;
    EXPECT_NE(child.out.find("\nRuntime signature: "), std::string::npos);
    EXPECT_EQ(child.out.find("[not stopped]"), std::string::npos);
    (void)signature;
}

TEST(MeteredModule, MemoryIsBackAfterEveryReturningCallLessTheTextBuffer) {
    MeteredLibrary module(module_path);
    std::vector<DeterministicCase> cases = deterministic_cases();
    for (DeterministicCase &c : cases) {
        Call call = call_entry_point(module, c.instance, c.text);
        // The text buffer is allocated outside the module's count but released inside it, so a
        // text of 13 bytes leaves the count at -13. A case without text must come back to 0.
        std::int64_t text_buffer = c.text ? static_cast<std::int64_t>(c.text->size()) : 0;
        EXPECT_EQ(call.memory_change, -text_buffer) << c.name;
        EXPECT_GT(call.fuel, 0) << c.name;
        EXPECT_GE(call.deliveries, 1) << c.name << ": the fallback solution comes first";
    }
    // A generated-size instance that ends in the search's internal failure:
    // everything is released on the way out as well.
    std::vector<std::vector<std::int32_t>> clauses;
    // Each literal wraps within 1 to 40: v = 1 gives {1, -2, 8} and v = 40 gives {40, -1, 1}.
    for (std::int32_t v = 1; v <= 40; ++v) clauses.push_back({v, -(v % 40 + 1), (v * 7) % 40 + 1});
    Instance hard(40, clauses);
    Call call = call_entry_point(module, hard, std::string("{\"ignored\":1}"));
    EXPECT_EQ(call.memory_change, -static_cast<std::int64_t>(std::strlen("{\"ignored\":1}")));
}

TEST(MeteredModule, RunningOutOfFuelInsideEntryPointStopsWithTheSignature) {
    MeteredLibrary module(module_path);
    Instance instance(3, {{1, 2}, {}});
    // The child must print this same value: the first flush overdraws a budget of zero, so nothing
    // has been folded when it stops.
    std::uint64_t before = module.signature();
    auto child = run_in_child([&] {
        module.fuel() = 0;
        int deliveries = 0;
        auto *entry_point = module.symbol<std::remove_pointer_t<vorn_entry_point_fn>>("entry_point");
        entry_point(&instance.challenge, &deliveries, &counting_callback, &no_text);
        std::printf("[returned]");
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.status, 87);
    EXPECT_EQ(child.out, "\nRuntime signature: " + std::to_string(before) + "\n");
}

TEST(MeteredModule, ThreadsCallingAtOnceAddUpToTheirSingleRuns) {
    MeteredLibrary module(module_path);
    std::vector<DeterministicCase> cases = deterministic_cases();
    std::int64_t fuel_sum = 0;
    std::uint64_t fold_xor = 0;
    for (DeterministicCase &c : cases) {
        // The single runs come first and set the expected result. Fuel adds up, while folds
        // combine by XOR, which gives the same value in whatever order the threads flush.
        Call single = call_entry_point(module, c.instance, c.text);
        fuel_sum += single.fuel;
        fold_xor ^= single.signature_fold;
    }
    auto *entry_point = module.symbol<std::remove_pointer_t<vorn_entry_point_fn>>("entry_point");
    // One budget for all the threads together. It is set before the first starts, since a later
    // write would wipe out fuel already drawn.
    module.fuel() = big_budget;
    std::uint64_t before = module.signature();
    std::vector<std::thread> threads;
    for (DeterministicCase &c : cases) {
        // Captures c by reference to its element in cases, so that vector must stay alive and
        // unchanged until the joins.
        threads.emplace_back([&] {
            // Each thread needs its own record, because the call releases the text buffer that it
            // is given.
            vorn_text record = c.text ? text_record(*c.text) : no_text;
            int deliveries = 0;
            vorn_error error = entry_point(&c.instance.challenge, &deliveries, &counting_callback, &record);
            // A returned error belongs to the caller and is released through its own vtable.
            if (error != nullptr) error->vtable->drop(error);
        });
    }
    // The totals are complete only once every thread has finished, so the counters are read after
    // the joins.
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(big_budget - module.fuel(), fuel_sum);
    EXPECT_EQ(before ^ module.signature(), fold_xor);
}

TEST(MeteredModule, O0BuildDrawsAndFoldsLikeTheOptimisedBuild) {
    MeteredLibrary optimised(module_path);
    MeteredLibrary unoptimised(module_o0_path);
    std::vector<DeterministicCase> cases = deterministic_cases();
    for (DeterministicCase &c : cases) {
        Call a = call_entry_point(optimised, c.instance, c.text);
        Call b = call_entry_point(unoptimised, c.instance, c.text);
        // Outcome and deliveries are compared along with the counters, so a build that took
        // another path shows up as that and not just as a difference in fuel.
        EXPECT_EQ(a.succeeded, b.succeeded) << c.name;
        EXPECT_EQ(a.deliveries, b.deliveries) << c.name;
        EXPECT_EQ(a.signature_fold, b.signature_fold) << c.name;
        EXPECT_EQ(a.memory_change, b.memory_change) << c.name;
        EXPECT_EQ(a.fuel, b.fuel) << c.name;
    }
}

}  // namespace

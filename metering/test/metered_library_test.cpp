// Metering as the pass builds it, observed through a metered library that the
// test loads: fuel, signature, flushes, unwinding, threads and memory counts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "metered_library.hpp"
#include "metering/constants.hpp"
#include "vorn/module_abi.h"

namespace {

using vorn::metering::test::MeteredLibrary;
using vorn::metering::test::run_in_child;

using WorkFn = std::uint64_t(int);
using NothingFn = int();
using CallbackFn = std::uint64_t(int, void (*)());
using CatchFn = int(int);
using AllocFn = void *(std::size_t, std::size_t);
using ReallocFn = void *(void *, std::size_t, std::size_t, std::size_t);
using DeallocFn = void(void *, std::size_t, std::size_t);

// Calls small exercise functions in metered libraries and checks what each call does to the
// exported counters. Most tests measure with charge_of, which sets a fresh budget and takes
// differences. Runs that are meant to exhaust the fuel happen in a child process, because the stop
// ends the process and its output and status are what the test examines. The parameterised tests
// look at one build at a time, the optimisation tests hold the -O0 and -O2 builds side by side,
// and the memory tests follow exact byte counts through the -O2 build.
std::string library_path(const std::string &name) { return std::string(VORN_BINARY_DIR) + "/tests/metered/" + name; }

// Large enough that the calls measured here do not run out, so a stop happens only where a test
// sets a small budget itself.
constexpr std::int64_t big_budget = std::int64_t{1} << 40;

// What one call draws and folds, measured on a fresh budget.
struct Charge {
    std::int64_t fuel;
    // XOR of the signature before and after. Zero means that nothing was folded or that equal
    // folds cancelled out.
    std::uint64_t signature_fold;
};

// Overwrites the fuel left by earlier calls but leaves the signature as it is, since only the
// difference counts. What the callable does outside the library, such as a gtest check, adds
// nothing to the charge.
template <typename Call>
Charge charge_of(const MeteredLibrary &library, Call call) {
    library.fuel() = big_budget;
    std::uint64_t before = library.signature();
    call();
    return {big_budget - library.fuel(), before ^ library.signature()};
}

class MeteredLibraryTest : public ::testing::TestWithParam<const char *> {
protected:
    // Must stay declared ahead of the function pointers: members are initialised in declaration
    // order, and the pointers are looked up in this library.
    MeteredLibrary library{library_path(GetParam())};
    WorkFn *work = library.symbol<WorkFn>("exercise_work");
    NothingFn *nothing = library.symbol<NothingFn>("exercise_nothing");
};

TEST_P(MeteredLibraryTest, LoadsWithTheCountersAtTheirLoadValues) {
    auto child = run_in_child([&] {
        // The fixture has already opened this path, and dlopen gives back the same loaded copy, so
        // the load values are seen only while nothing has run in the library or written its
        // counters. Keep the fixture free of such calls.
        MeteredLibrary fresh(library_path(GetParam()));
        bool ok = fresh.fuel() == 10000 &&
                  fresh.signature() == vorn::metering::initial_signature(VORN_METERING_TEST_SEED) &&
                  fresh.current_memory() == 0 && fresh.total_memory() == 0 && fresh.peak_memory() == 0;
        std::printf(ok ? "ok" : "wrong load values");
    });
    EXPECT_EQ(child.out, "ok");
}

TEST_P(MeteredLibraryTest, WorkDrawsFuelAndTheSameWorkTwiceRestoresTheSignature) {
    std::uint64_t start = library.signature();
    Charge once = charge_of(library, [&] { work(50); });
    EXPECT_GT(once.fuel, 50) << "a loop of 50 rounds costs more than one unit a round";
    EXPECT_NE(once.signature_fold, 0u);
    Charge again = charge_of(library, [&] { work(50); });
    EXPECT_EQ(again.fuel, once.fuel);
    // Folding is XOR, so the same fold f applied twice gives start ^ f ^ f, which is start again.
    EXPECT_EQ(library.signature(), start);
}

TEST_P(MeteredLibraryTest, FunctionWhoseBodyCostsNothingDrawsNothing) {
    Charge charge = charge_of(library, [&] { EXPECT_EQ(nothing(), 7); });
    EXPECT_EQ(charge.fuel, 0);
    EXPECT_EQ(charge.signature_fold, 0u);
}

// The callback is a plain function pointer and cannot capture anything, so its input and its
// result pass through these globals.
std::int64_t fuel_seen_by_callback;
std::int64_t *fuel_global_for_callback;
void record_fuel() { fuel_seen_by_callback = *fuel_global_for_callback; }

TEST_P(MeteredLibraryTest, CalleeThatCostsNothingStillFlushesItsCallersWork) {
    auto *with_callback = library.symbol<CallbackFn>("exercise_work_then_callback");
    // Has to be set before with_callback runs, and again in each test, since the address belongs
    // to the library that this fixture loaded.
    fuel_global_for_callback = &library.fuel();
    Charge work_only = charge_of(library, [&] { work(20); });
    // Set by hand and not through charge_of, because the test compares the raw fuel seen in the
    // middle of the call with the raw fuel after it.
    library.fuel() = big_budget;
    with_callback(20, record_fuel);
    // The caller's block (work(20) and its own arithmetic) was charged by the
    // zero-cost callee's flush, before the callback ran; nothing is left after.
    EXPECT_LE(fuel_seen_by_callback, big_budget - work_only.fuel - 1);
    EXPECT_EQ(fuel_seen_by_callback, library.fuel());
}

TEST_P(MeteredLibraryTest, UnwoundFramesAreChargedAtTheNextReturn) {
    auto *catch_unwind = library.symbol<CatchFn>("exercise_catch_unwind");
    Charge shallow = charge_of(library, [&] { EXPECT_EQ(catch_unwind(1), 1); });
    Charge deep = charge_of(library, [&] { EXPECT_EQ(catch_unwind(4), 4); });
    EXPECT_GT(deep.fuel, shallow.fuel) << "three more unwound frames did work";
    // Nothing was left pending: a zero-cost call right after draws nothing.
    Charge after = charge_of(library, [&] { nothing(); });
    EXPECT_EQ(after.fuel, 0);
    EXPECT_EQ(after.signature_fold, 0u);
    // Unwinding through the same frames again cancels the signature out.
    Charge deep_again = charge_of(library, [&] { catch_unwind(4); });
    EXPECT_EQ(deep_again.fuel, deep.fuel);
    EXPECT_EQ(deep_again.signature_fold, deep.signature_fold);
}

TEST_P(MeteredLibraryTest, ThreadsShareTheBudgetAndFoldIntoOneSignature) {
    Charge single = charge_of(library, [&] { work(100); });
    // Keep this odd. Three equal folds leave f ^ f ^ f = f, while an even number would cancel to
    // zero and fail the signature check.
    constexpr int thread_count = 3;
    Charge together = charge_of(library, [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < thread_count; ++t) threads.emplace_back([&] { work(100); });
        for (auto &thread : threads) thread.join();
    });
    // Threads that lost each other's updates to the shared fuel would draw less than three times
    // the single cost.
    EXPECT_EQ(together.fuel, thread_count * single.fuel);
    EXPECT_EQ(together.signature_fold, single.signature_fold) << "an odd number of equal runs folds like one";
}

// Budgets around the cost of one call: the stop comes at the first flush that
// leaves the budget negative and prints the signature without the pending part.
TEST_P(MeteredLibraryTest, BudgetStopsAtTheFirstFlushThatOverdraws) {
    Charge one = charge_of(library, [&] { work(30); });
    struct Case {
        const char *name;
        std::int64_t budget;
        bool survives_first;
    };
    const Case cases[] = {
        {"budget exactly one call", one.fuel, true},
        {"budget of zero", 0, false},
        {"negative budget", -1, false},
    };
    for (const Case &c : cases) {
        // Read in the parent. The child starts from this value and its own folds do not come back,
        // so every case begins with the same signature.
        std::uint64_t before = library.signature();
        auto child = run_in_child([&] {
            library.fuel() = c.budget;
            work(30);
            std::printf("[survived with %ld]", static_cast<long>(library.fuel()));
            work(30);
            std::printf("[not stopped]");
        });
        // With the exact budget the first call's fold is already in the signature and the second
        // call's is not. With the other budgets nothing was folded before the stop.
        std::uint64_t printed = c.survives_first ? before ^ one.signature_fold : before;
        std::string expected = c.survives_first ? "[survived with 0]" : "";
        expected += "\nRuntime signature: " + std::to_string(printed) + "\n";
        EXPECT_TRUE(child.exited) << c.name;
        EXPECT_EQ(child.status, 87) << c.name;
        EXPECT_EQ(child.out, expected) << c.name;
    }
}

// Runs each TEST_P above once for each build by itself; comparing the two builds is left to the
// tests below.
INSTANTIATE_TEST_SUITE_P(OptimisationLevels, MeteredLibraryTest,
                         ::testing::Values("exercise_o0.so", "exercise_o2.so"));

// The pass puts its updates in before optimisation: both builds draw and fold the same.
TEST(MeteredLibraryOptimisation, O0AndO2DrawTheSameFuelAndSignature) {
    MeteredLibrary o0(library_path("exercise_o0.so"));
    MeteredLibrary o2(library_path("exercise_o2.so"));
    // Zero rounds compares the charge of a call with no rounds to hide behind; the larger counts
    // would multiply a difference inside the loop.
    for (int rounds : {0, 1, 7, 100}) {
        Charge a = charge_of(o0, [&] { o0.symbol<WorkFn>("exercise_work")(rounds); });
        Charge b = charge_of(o2, [&] { o2.symbol<WorkFn>("exercise_work")(rounds); });
        EXPECT_EQ(a.fuel, b.fuel) << rounds;
        EXPECT_EQ(a.signature_fold, b.signature_fold) << rounds;
    }
    Charge a = charge_of(o0, [&] { o0.symbol<CatchFn>("exercise_catch_unwind")(3); });
    Charge b = charge_of(o2, [&] { o2.symbol<CatchFn>("exercise_catch_unwind")(3); });
    EXPECT_EQ(a.fuel, b.fuel);
    EXPECT_EQ(a.signature_fold, b.signature_fold);
}

// Every budget from 0 to one past the cost of a call: both builds stop at the
// same flush (or not at all) and print the same signature, so no flush that
// had something to charge went missing at -O2 and none moved.
TEST(MeteredLibraryOptimisation, O0AndO2StopAtTheSameFlushForEveryBudget) {
    MeteredLibrary o0(library_path("exercise_o0.so"));
    MeteredLibrary o2(library_path("exercise_o2.so"));
    struct Case {
        const char *name;
        // Takes the library as an argument so that the same case can run on either build. The
        // lambdas capture nothing, which lets them convert to this pointer.
        void (*call)(const MeteredLibrary &);
    };
    const Case cases[] = {
        {"one call, last", [](const MeteredLibrary &l) { l.symbol<WorkFn>("exercise_ends_in_calls")(3); }},
        {"a call, work, a last call", [](const MeteredLibrary &l) { l.symbol<WorkFn>("exercise_ends_in_calls")(4); }},
        {"a call, then work to charge", [](const MeteredLibrary &l) { l.symbol<WorkFn>("exercise_ends_in_calls")(6); }},
        {"frames unwound, charged where caught",
         [](const MeteredLibrary &l) { l.symbol<CatchFn>("exercise_catch_unwind")(2); }},
        {"a loop of calls", [](const MeteredLibrary &l) { l.symbol<WorkFn>("exercise_work")(3); }},
    };
    // The printed value starts from each library's own signature: compare what the call folded.
    auto outcome = [](const MeteredLibrary &library, const Case &c, std::int64_t budget) {
        // Taken before the child starts, so that the XOR below leaves only what the child folded
        // before it stopped.
        std::uint64_t start = library.signature();
        auto child = run_in_child([&] {
            library.fuel() = budget;
            c.call(library);
            std::printf("[survived with %ld]", static_cast<long>(library.fuel()));
        });
        auto line = child.out.find("Runtime signature: ");
        // No signature line means that the call finished within its budget. The text then holds
        // the fuel left over, so the comparison covers that too.
        if (line == std::string::npos) return std::to_string(child.status) + " " + child.out;
        // 19 is the length of "Runtime signature: ", so the substring begins at the first digit,
        // and stoull stops at the line end.
        std::uint64_t printed = std::stoull(child.out.substr(line + 19));
        // Keeps the text ahead of the signature as well. A stop at the very first flush with
        // status 87 gives "87 ", a line break and "folded 0".
        return std::to_string(child.status) + " " + child.out.substr(0, line) + "folded " +
               std::to_string(printed ^ start);
    };
    for (const Case &c : cases) {
        Charge a = charge_of(o0, [&] { c.call(o0); });
        Charge b = charge_of(o2, [&] { c.call(o2); });
        // An assertion, not an expectation: the loop below takes its upper bound from a.fuel and
        // uses it for both builds.
        ASSERT_EQ(a.fuel, b.fuel) << c.name;
        EXPECT_EQ(a.signature_fold, b.signature_fold) << c.name;
        // Budget a.fuel still survives, with 0 left, and a.fuel + 1 survives with 1. Each budget
        // starts two children, so a cost of 100 means 102 budgets and 204 children: keep the cases
        // cheap.
        for (std::int64_t budget = 0; budget <= a.fuel + 1; ++budget) {
            EXPECT_EQ(outcome(o0, c, budget), outcome(o2, c, budget)) << c.name << ", budget " << budget;
        }
    }
}

// What the globals held each time the probe ran.
struct Probe {
    MeteredLibrary *library = nullptr;
    std::vector<Charge> seen;
};
// Global because record_globals is passed as a plain function pointer and has no other way to
// reach the library or the list.
Probe probe_state;
void record_globals() {
    // Stores raw values in a Charge, the fuel left and the whole signature. They become amounts
    // drawn and folded only in globals_at_each_probe.
    probe_state.seen.push_back({probe_state.library->fuel(), probe_state.library->signature()});
}

std::vector<Charge> globals_at_each_probe(MeteredLibrary &library, int rounds) {
    using StretchesFn = std::uint64_t(int, void (*)());
    // Drops the readings of the previous run and points the probe at this library, which must
    // happen before the call below.
    probe_state = {&library, {}};
    library.fuel() = big_budget;
    std::uint64_t start = library.signature();
    library.symbol<StretchesFn>("exercise_stretches")(rounds, record_globals);
    // One more reading after the call has returned, which makes it the last of the four that the
    // test expects.
    record_globals();
    // Turns each raw reading into a total since the start: with 12 units gone, big_budget - 12
    // becomes 12. The totals are cumulative, not per stretch.
    for (Charge &seen : probe_state.seen) seen = {big_budget - seen.fuel, seen.signature_fold ^ start};
    return probe_state.seen;
}

// Keeping the pending work in registers must not carry it past a call, an
// unwinding edge or a flush: at every probe, after call-free loops, a caught
// throw and the calls that end them, both builds have charged exactly the
// same, and each stretch was charged before the probe that follows it.
TEST(MeteredLibraryOptimisation, EveryCallSeesThePendingWorkOfItsCaller) {
    MeteredLibrary o0(library_path("exercise_o0.so"));
    MeteredLibrary o2(library_path("exercise_o2.so"));
    for (int rounds : {0, 3, 40}) {
        std::vector<Charge> a = globals_at_each_probe(o0, rounds);
        std::vector<Charge> b = globals_at_each_probe(o2, rounds);
        // Asserted first, because the checks below index up to a[3] and read b with the indices of
        // a.
        ASSERT_EQ(a.size(), 4u);
        ASSERT_EQ(b.size(), 4u);
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].fuel, b[i].fuel) << "rounds " << rounds << ", probe " << i;
            EXPECT_EQ(a[i].signature_fold, b[i].signature_fold) << "rounds " << rounds << ", probe " << i;
            // Only readings 1 and 2 must rise. Reading 0 has none before it, and reading 3 must
            // equal reading 2, as checked below.
            if (i > 0 && i < 3) EXPECT_GT(a[i].fuel, a[i - 1].fuel) << "rounds " << rounds << ", probe " << i;
        }
        EXPECT_EQ(a[3].fuel, a[2].fuel) << "the last probe's block was charged before the probe ran";
        if (rounds > 0) EXPECT_GT(a[1].fuel - a[0].fuel, rounds) << "the second loop was charged before the probe";
    }
}

// ---- Memory accounting ----

class MemoryAccountingTest : public ::testing::Test {
protected:
    MeteredLibrary library{library_path("exercise_o2.so")};
    AllocFn *alloc = library.symbol<AllocFn>("exercise_alloc");
    AllocFn *alloc_zeroed = library.symbol<AllocFn>("exercise_alloc_zeroed");
    ReallocFn *realloc_ = library.symbol<ReallocFn>("exercise_realloc");
    DeallocFn *dealloc = library.symbol<DeallocFn>("exercise_dealloc");

    // The counters are globals of the library, so each test starts them from zero whatever an
    // earlier one left. The members are already built when this runs.
    void SetUp() override {
        library.fuel() = big_budget;
        library.clear_memory_counters();
    }

    void expect_counters(std::int64_t current, std::int64_t total, std::int64_t peak) {
        EXPECT_EQ(library.current_memory(), current);
        EXPECT_EQ(library.total_memory(), total);
        EXPECT_EQ(library.peak_memory(), peak);
    }
};

TEST_F(MemoryAccountingTest, PeakTakesTheCountFromBeforeEachRequest) {
    void *a = alloc(100, 8);
    // The peak is still 0 with 100 bytes held, because the request recorded the count from before
    // it. The next request records 100, and the 150 then reached is never recorded.
    expect_counters(100, 100, 0);
    void *b = alloc_zeroed(50, 8);
    expect_counters(150, 150, 100);
    dealloc(a, 100, 8);
    dealloc(b, 50, 8);
    expect_counters(0, 150, 100);
}

TEST_F(MemoryAccountingTest, ReallocationCountsTheChangeAndRaisesThePeak) {
    void *block = alloc(100, 8);
    // The arguments are block, old size, alignment and new size. Going from 100 to 40 lowers the
    // current count by 60, leaves the total alone and raises the peak to the 100 held before.
    block = realloc_(block, 100, 8, 40);  // shrinks
    expect_counters(40, 100, 100);
    block = realloc_(block, 40, 8, 40);  // same size: only the peak is touched
    expect_counters(40, 100, 100);
    // Cleared so that the next same-size call shows its effect: it raises the peak to the 40 bytes
    // held.
    library.peak_memory() = 0;
    block = realloc_(block, 40, 8, 40);
    expect_counters(40, 100, 40);
    // Only the growth of 200 is added, so the total goes from 100 to 300. The peak takes the 40
    // from before the call, not the 240 after it.
    block = realloc_(block, 40, 8, 240);  // grows
    expect_counters(240, 300, 40);
    dealloc(block, 240, 8);
    expect_counters(0, 300, 40);
}

TEST_F(MemoryAccountingTest, ReleasingAHostBlockAfterClearingGoesNegative) {
    void *host_block = __vorn_alloc(64, 8);  // the host's own request: not counted
    void *module_block = alloc(10, 8);
    // Forgets the 10 bytes of module_block while it is still held, so the counts that follow start
    // from zero.
    library.clear_memory_counters();
    dealloc(host_block, 64, 8);
    expect_counters(-64, 0, 0);
    // The current count goes from -64 to -59. The peak would take -64, which is below the 0 it
    // already holds.
    void *next = alloc(5, 8);
    expect_counters(-59, 5, 0);  // a negative count never raises the peak
    dealloc(next, 5, 8);
    dealloc(module_block, 10, 8);
}

TEST_F(MemoryAccountingTest, AlignmentIsNotCounted) {
    void *block = alloc(1, 64);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u);
    expect_counters(1, 1, 0);
    dealloc(block, 1, 64);
}

TEST_F(MemoryAccountingTest, FailedAllocationStaysCounted) {
    // 2^62 still fits a signed 64-bit counter, so the count stays positive and can be compared
    // exactly.
    constexpr std::size_t impossible = std::size_t{1} << 62;
    EXPECT_EQ(alloc(impossible, 8), nullptr);
    expect_counters(static_cast<std::int64_t>(impossible), static_cast<std::int64_t>(impossible), 0);
}

TEST_F(MemoryAccountingTest, ThreadsCountEveryRequest) {
    constexpr int thread_count = 4, rounds = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) dealloc(alloc(16, 8), 16, 8);
        });
    }
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(library.current_memory(), 0);
    // 4 threads times 1000 requests of 16 bytes make 64000 whatever the interleaving, so a lost
    // update would show here.
    EXPECT_EQ(library.total_memory(), 16 * thread_count * rounds);
    EXPECT_GE(library.peak_memory(), 0);
    // A thread has released its own block before it asks again, so a request finds at most one
    // block from each of the other three: 48 bytes. The exact peak depends on timing.
    EXPECT_LE(library.peak_memory(), 16 * (thread_count - 1));
}

}  // namespace

// The flush and the fuel check, driven directly through the runtime's symbols.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "metering/constants.hpp"
#include "metering_symbols.hpp"

namespace {

using vorn::metering::test::run_in_child;

std::string stop_line(uint64_t signature) { return "\nRuntime signature: " + std::to_string(signature) + "\n"; }

// Each test starts from a known budget and signature and empty accumulators.
class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        __thread_local_fuel_used = 0;
        __thread_local_runtime_signature = 0;
        __fuel_remaining = 10000;
        __runtime_signature = 0x1234;
    }

    static void pend(int64_t fuel, uint64_t signature) {
        __thread_local_fuel_used += fuel;
        __thread_local_runtime_signature ^= signature;
    }
};

TEST(RuntimeLoadValues, GlobalsStartAtTheirLoadValues) {
    // Read before any fixture touches them: this test must stay first in the file.
    EXPECT_EQ(__fuel_remaining, 10000);
    EXPECT_EQ(__runtime_signature, vorn::metering::initial_signature(VORN_METERING_TEST_SEED));
    EXPECT_NE(__runtime_signature, 0u);
    EXPECT_EQ(__curr_memory_usage, 0);
    EXPECT_EQ(__total_memory_usage, 0);
    EXPECT_EQ(__max_memory_usage, 0);
    EXPECT_EQ(__thread_local_fuel_used, 0);
    EXPECT_EQ(__thread_local_runtime_signature, 0u);
}

TEST_F(RuntimeTest, FlushMovesBothAccumulatorsAndClearsThem) {
    pend(25, 0xff00);
    __commit_tls();
    EXPECT_EQ(__fuel_remaining, 10000 - 25);
    EXPECT_EQ(__runtime_signature, 0x1234u ^ 0xff00u);
    EXPECT_EQ(__thread_local_fuel_used, 0);
    EXPECT_EQ(__thread_local_runtime_signature, 0u);
}

TEST_F(RuntimeTest, ZeroSignatureLeavesTheGlobalButStillDrawsFuel) {
    pend(7, 0);
    __commit_tls();
    EXPECT_EQ(__fuel_remaining, 10000 - 7);
    EXPECT_EQ(__runtime_signature, 0x1234u);
}

TEST_F(RuntimeTest, NonPositiveFuelLeavesTheBudgetAlone) {
    for (int64_t pending : {int64_t{0}, int64_t{-5}}) {
        __thread_local_fuel_used = pending;
        __fuel_remaining = 0;  // any subtraction at all would stop the process
        __commit_tls();
        EXPECT_EQ(__fuel_remaining, 0) << pending;
        EXPECT_EQ(__thread_local_fuel_used, pending) << "a non-positive amount is left as it is";
    }
}

TEST_F(RuntimeTest, TheSameWorkTwiceRestoresTheSignature) {
    for (int run = 0; run < 2; ++run) {
        pend(3, 0xabcdef);
        __commit_tls();
        pend(4, 0x777);
        __commit_tls();
    }
    EXPECT_EQ(__runtime_signature, 0x1234u);
    EXPECT_EQ(__fuel_remaining, 10000 - 14);
}

TEST_F(RuntimeTest, BudgetReachingExactlyZeroDoesNotStop) {
    auto child = run_in_child([] {
        __fuel_remaining = 10;
        pend(10, 0x1);
        __commit_tls();
        std::printf("alive %ld", static_cast<long>(__fuel_remaining));
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.out, "alive 0");
}

// The subtraction wraps around and only the new value's top bit counts: a
// budget at the lowest value, drawn by 1, becomes the highest and does not
// stop (a test of the old value against the amount, or of an overflow, would).
TEST_F(RuntimeTest, BudgetWrapsAroundAndOnlyTheNewSignStops) {
    auto child = run_in_child([] {
        __fuel_remaining = std::numeric_limits<int64_t>::min();
        pend(1, 0x1);
        __commit_tls();
        std::printf("alive %ld", static_cast<long>(__fuel_remaining));
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.out, "alive " + std::to_string(std::numeric_limits<int64_t>::max()));
}

// How the stop looks for budgets that run out at the first or a later flush.
TEST_F(RuntimeTest, ExhaustedBudgetPrintsTheSignatureAndExits87) {
    struct Case {
        const char *name;
        int64_t budget;
        int64_t first_flush;  // a second flush of 1 always follows
    };
    const Case cases[] = {
        {"exactly zero, then one more", 10, 10},
        {"zero budget", 0, 1},
        {"negative budget", -3, 1},
        {"overdrawn at the first flush", 5, 6},
    };
    for (const Case &c : cases) {
        auto child = run_in_child([&] {
            __fuel_remaining = c.budget;
            __runtime_signature = 1000;
            pend(c.first_flush, 0x10);
            __commit_tls();
            pend(1, 0x20);
            __commit_tls();
            std::printf("not stopped");
        });
        bool stops_first = c.budget - c.first_flush < 0;
        // The stopping flush's own signature is pending, not yet folded in.
        uint64_t printed = stops_first ? 1000 : (1000 ^ 0x10);
        EXPECT_TRUE(child.exited) << c.name;
        EXPECT_EQ(child.status, 87) << c.name;
        EXPECT_EQ(child.out, stop_line(printed)) << c.name;
    }
}

TEST_F(RuntimeTest, StopPrintsLargeSignaturesUnsigned) {
    auto child = run_in_child([] {
        __fuel_remaining = 0;
        __runtime_signature = 0xffffffffffffffffULL;
        pend(1, 0);
        __commit_tls();
    });
    EXPECT_EQ(child.status, 87);
    EXPECT_EQ(child.out, "\nRuntime signature: 18446744073709551615\n");
}

// Exit handlers run metered code on the stopping thread; they must not print again.
TEST_F(RuntimeTest, FlushDuringExitHandlersPrintsOnce) {
    auto child = run_in_child([] {
        std::atexit([] {
            __thread_local_fuel_used = 5;
            __thread_local_runtime_signature = 9;
            __commit_tls();
        });
        __fuel_remaining = 0;
        pend(1, 0);
        __commit_tls();
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.status, 87);
    EXPECT_EQ(child.out, stop_line(0x1234));
}

TEST_F(RuntimeTest, ThreadsRunningOutTogetherPrintOneLine) {
    auto child = run_in_child([] {
        __fuel_remaining = 1000;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([] {
                for (;;) {
                    __thread_local_fuel_used = 1;
                    __commit_tls();
                }
            });
        }
        for (auto &thread : threads) thread.join();
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.status, 87);
    EXPECT_EQ(child.out, stop_line(0x1234));
}

TEST_F(RuntimeTest, EachThreadFlushesItsOwnAccumulators) {
    constexpr int thread_count = 4;
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 1000; ++i) {
                pend(2, uint64_t{1} << t);
                __commit_tls();
            }
            pend(1, uint64_t{1} << (t + 8));
            __commit_tls();
        });
    }
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(__fuel_remaining, 10000 - thread_count * 2001);
    EXPECT_EQ(__runtime_signature, 0x1234u ^ 0xf00u);
    EXPECT_EQ(__thread_local_fuel_used, 0) << "the main thread's accumulator is its own";
}

// The flush's calling convention, checked where metered callers depend on it:
// each register that the convention keeps holds the same value after a flush
// that had work to move, and after one on the stopping thread during exit.
#if defined(__x86_64__) || defined(__aarch64__)
#if defined(__x86_64__)
// rax, rcx, rdx, rsi, rdi, r8, r9, r10: free to clobber for a C function, kept by this one.
constexpr std::array<std::uint64_t, 8> register_marks = {0x1111, 0x2222, 0x3333, 0x4444,
                                                         0x5555, 0x6666, 0x7777, 0x8888};
std::array<std::uint64_t, 8> registers_after_flush() {
    std::array<std::uint64_t, 8> after{};
    std::uint64_t *out = after.data();
    // The call pushes below the stack pointer: step over the red zone and align.
    asm volatile(
        "mov %%rsp, %%rbx\n\t"
        "sub $256, %%rsp\n\t"
        "and $-16, %%rsp\n\t"
        "push %[out]\n\t"
        "sub $8, %%rsp\n\t"
        "mov $0x1111, %%rax\n\tmov $0x2222, %%rcx\n\tmov $0x3333, %%rdx\n\tmov $0x4444, %%rsi\n\t"
        "mov $0x5555, %%rdi\n\tmov $0x6666, %%r8\n\tmov $0x7777, %%r9\n\tmov $0x8888, %%r10\n\t"
        "call __commit_tls\n\t"
        "mov 8(%%rsp), %%r11\n\t"
        "mov %%rax, 0(%%r11)\n\tmov %%rcx, 8(%%r11)\n\tmov %%rdx, 16(%%r11)\n\tmov %%rsi, 24(%%r11)\n\t"
        "mov %%rdi, 32(%%r11)\n\tmov %%r8, 40(%%r11)\n\tmov %%r9, 48(%%r11)\n\tmov %%r10, 56(%%r11)\n\t"
        "mov %%rbx, %%rsp\n\t"
        :
        : [out] "r"(out)
        : "rax", "rbx", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "memory", "cc");
    return after;
}
#else
// x9 to x15: free to clobber for a C function, kept by this one.
constexpr std::array<std::uint64_t, 7> register_marks = {0x909, 0xa0a, 0xb0b, 0xc0c, 0xd0d, 0xe0e, 0xf0f};
std::array<std::uint64_t, 7> registers_after_flush() {
    std::array<std::uint64_t, 7> after{};
    std::uint64_t *out = after.data();
    asm volatile(
        "mov x9, #0x909\n\tmov x10, #0xa0a\n\tmov x11, #0xb0b\n\tmov x12, #0xc0c\n\t"
        "mov x13, #0xd0d\n\tmov x14, #0xe0e\n\tmov x15, #0xf0f\n\t"
        "bl __commit_tls\n\t"
        "stp x9, x10, [%[out]]\n\tstp x11, x12, [%[out], #16]\n\tstp x13, x14, [%[out], #32]\n\t"
        "str x15, [%[out], #48]\n\t"
        :
        : [out] "r"(out)
        : "x0", "x1", "x2", "x3", "x4", "x5", "x6", "x7", "x8", "x9", "x10", "x11", "x12", "x13", "x14", "x15",
          "x16", "x17", "x18", "x30", "memory", "cc");
    return after;
}
#endif

TEST_F(RuntimeTest, FlushKeepsTheRegistersOfItsConvention) {
    pend(3, 0x40);
    EXPECT_EQ(registers_after_flush(), register_marks);
    EXPECT_EQ(__fuel_remaining, 10000 - 3) << "the flush ran";
    EXPECT_EQ(__runtime_signature, 0x1234u ^ 0x40u);

    auto child = run_in_child([] {
        std::atexit([] {
            pend(5, 9);
            std::printf(registers_after_flush() == register_marks ? "kept" : "clobbered");
        });
        __fuel_remaining = 0;
        __runtime_signature = 1000;
        pend(1, 0);
        __commit_tls();
    });
    EXPECT_EQ(child.status, 87);
    EXPECT_EQ(child.out, stop_line(1000) + "kept");
}
#endif

}  // namespace

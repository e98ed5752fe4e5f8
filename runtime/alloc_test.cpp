/*
 * Drives the heap wrappers and the panic path, reading the effect from the host allocator's
 * counters. Tests that count memory take the counters first and expect differences, so what
 * earlier tests left behind does not matter. Failures that end the process run as death tests,
 * which match the text the dying process writes to stderr.
 */
#include "runtime/alloc.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "host/allocator.hpp"
#include "runtime/list.hpp"
#include "runtime/panic.hpp"
#include "vorn/module_abi.h"

namespace vorn::rt {
namespace {

TEST(Allocator, ZeroByteRequestsNeverReachTheInterface) {
    auto before = host::allocator_stats();
    void *empty = allocate(0, 16);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(empty), 16u);
    deallocate(empty, 0, 16);
    // An old size of 0 turns this into a plain __vorn_alloc, so the dangling address 16 is never
    // handed to the host. This is the one request counted below.
    void *grown = reallocate(empty, 0, 16, 32);
    void *gone = reallocate(grown, 32, 16, 0);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(gone), 16u);
    auto after = host::allocator_stats();
    EXPECT_EQ(after.requests, before.requests + 1);
    EXPECT_EQ(after.live_bytes, before.live_bytes);
}

TEST(Allocator, HonoursLargeAlignmentAcrossReallocation) {
    auto *block = static_cast<std::uint8_t *>(allocate(10, 256));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 256, 0u);
    std::memset(block, 0xAB, 10);
    block = static_cast<std::uint8_t *>(reallocate(block, 10, 256, 5000));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 256, 0u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(block[i], 0xAB);
    deallocate(block, 5000, 256);
}

struct Tracked {
    int value;
    explicit Tracked(int v) : value(v) {}
};

TEST(Allocator, CreateAndDestroyUseTheExactSize) {
    auto start = host::allocator_stats().live_bytes;
    Tracked *object = create<Tracked>(5);
    EXPECT_EQ(host::allocator_stats().live_bytes, start + static_cast<std::int64_t>(sizeof(Tracked)));
    EXPECT_EQ(object->value, 5);
    destroy(object);
    EXPECT_EQ(host::allocator_stats().live_bytes, start);
}

TEST(Panic, PayloadLivesOnTheHostHeapUntilCaught) {
    auto start = host::allocator_stats().live_bytes;
    try {
        VORN_PANIC("widget %d of %s", 3, "seven");
    } catch (const Panic &panic) {
        EXPECT_STREQ(panic.message(), "widget 3 of seven");
        EXPECT_EQ(panic.length(), 17u);
        // The 17 characters and a terminator make 18 bytes, live while the exception is being
        // handled and released once the catch block ends.
        EXPECT_EQ(host::allocator_stats().live_bytes, start + 18);
    }
    EXPECT_EQ(host::allocator_stats().live_bytes, start);
}

TEST(Panic, ReportNamesThePlaceAndTheMessage) {
    testing::internal::CaptureStderr();
    try {
        VORN_PANIC("boom");
    } catch (const Panic &) {
    }
    std::string report = testing::internal::GetCapturedStderr();
    // rfind from position 0 can match only at the start; the expected prefix stops before the line
    // number.
    EXPECT_EQ(report.rfind("panicked at runtime/alloc_test.cpp:", 0), 0u) << report;
    EXPECT_NE(report.find(": boom\n"), std::string::npos) << report;
}

struct PanicsOnRelease {
    ~PanicsOnRelease() noexcept(false) { VORN_PANIC("second failure"); }
};

TEST(PanicDeathTest, PanicDuringUnwindingAborts) {
    EXPECT_DEATH(
        {
            try {
                // Built before the panic so that unwinding destroys it: the second panic rises
                // before the first has reached its handler.
                PanicsOnRelease guard;
                VORN_PANIC("first failure");
            } catch (const Panic &) {
            }
        },
        "panic in a destructor during cleanup");
}

TEST(AllocatorDeathTest, FailureHandlerNamesTheSize) {
    EXPECT_DEATH(__vorn_alloc_error_handler(1234, 8), "memory allocation of 1234 bytes failed");
}

}  // namespace
}  // namespace vorn::rt

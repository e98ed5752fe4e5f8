// The table container: fill order, products, row copies and the size limits.
#include "satisfiability/table.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/allocator.hpp"
#include "runtime/panic.hpp"
#include "satisfiability/panic_message_test_support.hpp"

namespace vorn::satisfiability {
namespace {

using host::live_bytes;
using test_support::panic_message;

// Checks the table container through its public operations: the order in which cells are filled,
// elementwise products, independent row copies, and the limits on shape and storage. Failures are
// provoked inside panic_message, which turns a panic into a string to compare. Live-byte readings
// around the work show that storage is given back, also when a panic unwinds through live tables.
// The one failure that ends the process runs as a death test.
TEST(Table, FillsRowByRow) {
    int calls = 0;
    auto table = Table::from_fn(2, 3, [&](std::uint64_t r, std::uint64_t c) {
        // In row-major order cell (r, c) is call number r * 3 + c, so the counter must match at
        // each of the 6 calls, from 0 to 5.
        EXPECT_EQ(static_cast<int>(r * 3 + c), calls++);
        return static_cast<std::int32_t>(10 * r + c);
    });
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(table.at(1, 2), 12);
    EXPECT_EQ(table.at(0, 1), 1);
}

TEST(Table, ElementwiseProductAndRowCopies) {
    auto start = live_bytes();
    {
        auto values = Table::from_fn(2, 3, [](std::uint64_t r, std::uint64_t c) { return std::int32_t(r * 3 + c + 1); });
        auto signs = Table::from_fn(2, 3, [](std::uint64_t, std::uint64_t c) { return c == 1 ? -1 : 1; });
        // Row 1 holds 4, 5, 6 and the signs are 1, -1, 1, so the product row is 4, -5, 6.
        values.multiply_in_place(signs);
        auto row = values.copy_row(1);
        EXPECT_EQ(row.capacity, 3u);
        ASSERT_EQ(row.size(), 3u);
        EXPECT_EQ(row[0], 4);
        EXPECT_EQ(row[1], -5);
        EXPECT_EQ(row[2], 6);
    }
    EXPECT_EQ(live_bytes(), start);
}

TEST(Table, EmptyTableTakesNoStorage) {
    auto before = host::allocator_stats();
    // With no rows the capacity is 0 x 3 = 0 and the fill function is not called, so the allocator
    // should see no request.
    auto table = Table::from_fn(0, 3, [](std::uint64_t, std::uint64_t) -> std::int32_t { return 0; });
    EXPECT_EQ(table.rows(), 0u);
    EXPECT_EQ(host::allocator_stats().requests, before.requests);
}

TEST(Table, MisuseIsAPanicThatReleasesEverything) {
    auto start = live_bytes();
    auto fill = [](std::uint64_t, std::uint64_t) -> std::int32_t { return 1; };
    // Both tables have 6 cells; only the comparison of the axes can tell them apart.
    EXPECT_NE(panic_message([&] {
                  auto a = Table::from_fn(2, 3, fill);
                  auto b = Table::from_fn(3, 2, fill);
                  a.multiply_in_place(b);
              }).find("cannot multiply"),
              std::string::npos);
    // Row 2 is the first index past the end of a two-row table.
    EXPECT_NE(panic_message([&] { Table::from_fn(2, 3, fill).copy_row(2); }).find("index out of bounds"),
              std::string::npos);
    EXPECT_EQ(live_bytes(), start);
}

TEST(Table, ShapeCheckCountsOnlyNonZeroAxes) {
    struct Case { std::uint64_t rows, columns; bool fits; };
    // The pair around 2^63 / 3 marks the limit with three columns: one more row moves the product
    // from 2^63 - 2 to 2^63 + 1.
    const Case cases[] = {
        {0, 0, true},
        {INT64_MAX, 0, true},                  // a zero axis does not count
        {0, INT64_MAX, true},
        {UINT64_MAX, 0, false},                // the non-zero axis alone is too long
        {INT64_MAX, 1, true},
        {std::uint64_t{INT64_MAX} + 1, 1, false},
        {3074457345618258602u, 3, true},       // 2^63 - 2 cells
        {3074457345618258603u, 3, false},      // 2^63 + 1 cells
        {std::uint64_t{1} << 32, std::uint64_t{1} << 32, false},  // wraps 64 bits
    };
    for (const auto &c : cases) {
        // Calls the shape check directly, so shapes far too large to store can be tried without
        // allocating.
        std::string message = panic_message([&] { Table::check_shape(c.rows, c.columns); });
        if (c.fits) {
            EXPECT_EQ(message, "<no panic>") << c.rows << "x" << c.columns;
        } else {
            EXPECT_NE(message.find("overflows the signed size range"), std::string::npos) << message;
        }
    }
}

TEST(Table, StorageOfTwoToTheSixtyThreeBytesIsACapacityOverflow) {
    auto start = live_bytes();
    // 768614336404564651 rows of 3 cells of 4 bytes: just over 2^63 bytes.
    std::string message = panic_message(
        [] { Table::from_fn(768614336404564651u, 3, [](std::uint64_t, std::uint64_t) { return 0; }); });
    // The cell count, about 2^61, passes check_shape, so the panic has to come from reserving the
    // list's storage.
    EXPECT_EQ(message, "capacity overflow");
    EXPECT_EQ(live_bytes(), start);
}

TEST(TableDeathTest, StorageJustBelowTheLimitTakesTheAllocationFailurePath) {
    // 2^63 - 8 bytes pass the size checks; no allocator can serve them.
    EXPECT_DEATH(Table::from_fn(768614336404564650u, 3, [](std::uint64_t, std::uint64_t) { return 0; }),
                 "memory allocation of 9223372036854775800 bytes failed");
}

}  // namespace
}  // namespace vorn::satisfiability

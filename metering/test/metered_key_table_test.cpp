// The reader's key table built metered at -O0 and at -O2: the same keys draw the
// same fuel and fold the same signature at both levels, through every doubling
// of the slots (past the size where the filter and the waiting keys start), with
// the table grown key by key or reserved, by either form of insert; every new key
// is taken as new and every repeat found; all memory comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "metered_library.hpp"

namespace {

using vorn::json::Member;
using vorn::json::Text;
using vorn::metering::test::MeteredLibrary;

std::string library_path(const std::string &name) { return std::string(VORN_BINARY_DIR) + "/tests/metered/" + name; }

// Numbered keys in a shuffled order, every fifth one long enough to be held outside.
std::vector<Member> shuffled_members(std::uint32_t count) {
    std::vector<std::uint32_t> numbers(count);
    for (std::uint32_t i = 0; i < count; ++i) numbers[i] = i;
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937_64(9));
    std::vector<Member> members;
    members.reserve(count);
    char key[48];
    for (std::uint32_t n : numbers) {
        const int written = std::snprintf(key, sizeof key, n % 5 == 0 ? "long_shared_prefix_key_%07u" : "key_%07u", n);
        members.push_back(Member{Text::copy_of(key, static_cast<std::size_t>(written)), {}});
    }
    return members;
}

struct Drawn {
    std::size_t repeats;
    std::int64_t fuel;
    std::uint64_t signature;
    std::int64_t memory_left;
};

using InsertAll = std::size_t(const Member *, std::size_t, std::size_t, bool);
using InsertRange = std::size_t(const Member *, std::uint32_t, std::uint32_t);

Drawn insert_all(const MeteredLibrary &library, const std::vector<Member> &members, bool reserved, bool prefetching) {
    constexpr std::int64_t budget = std::int64_t{1} << 60;
    library.clear_memory_counters();
    library.fuel() = budget;
    const std::uint64_t before = library.signature();
    Drawn drawn{};
    drawn.repeats = library.symbol<InsertAll>("metered_insert_all")(members.data(), members.size(),
                                                                    reserved ? members.size() : 0, prefetching);
    drawn.fuel = budget - library.fuel();
    drawn.signature = library.signature() ^ before;
    drawn.memory_left = library.current_memory();
    return drawn;
}

// Every key once, then every key again into the same table: the second pass finds
// them all.
Drawn insert_twice(const MeteredLibrary &library, const std::vector<Member> &members) {
    constexpr std::int64_t budget = std::int64_t{1} << 60;
    const auto count = static_cast<std::uint32_t>(members.size());
    library.clear_memory_counters();
    library.fuel() = budget;
    const std::uint64_t before = library.signature();
    auto *insert_range = library.symbol<InsertRange>("metered_insert_range");
    Drawn drawn{};
    drawn.repeats = insert_range(members.data(), 0, count) + insert_range(members.data(), 0, count);
    drawn.fuel = budget - library.fuel();
    drawn.signature = library.signature() ^ before;
    library.symbol<void()>("metered_cut_back")();
    drawn.memory_left = library.current_memory();
    return drawn;
}

void expect_alike(const Drawn &a, const Drawn &b, std::size_t repeats) {
    EXPECT_EQ(a.repeats, repeats);
    EXPECT_EQ(b.repeats, repeats);
    EXPECT_GT(a.fuel, 0);
    EXPECT_EQ(a.fuel, b.fuel);
    EXPECT_EQ(a.signature, b.signature);
    EXPECT_EQ(a.memory_left, 0);
    EXPECT_EQ(b.memory_left, 0);
}

// 1,000 keys stay in the cached slots; 140,000 grow them to 2^19 homes, three
// doublings with the filter on.
TEST(MeteredKeyTable, O0AndO2DrawTheSameThroughEveryDoubling) {
    MeteredLibrary o0(library_path("key_table_o0.so"));
    MeteredLibrary o2(library_path("key_table_o2.so"));
    for (std::uint32_t count : {1000u, 140000u}) {
        const std::vector<Member> members = shuffled_members(count);
        for (bool reserved : {false, true}) {
            for (bool prefetching : {false, true}) {
                SCOPED_TRACE(std::to_string(count) + " keys" + (reserved ? ", reserved" : "") +
                             (prefetching ? ", prefetched" : ""));
                expect_alike(insert_all(o0, members, reserved, prefetching), insert_all(o2, members, reserved, prefetching), 0);
            }
        }
        SCOPED_TRACE(std::to_string(count) + " keys, twice");
        expect_alike(insert_twice(o0, members), insert_twice(o2, members), count);
    }
}

}  // namespace

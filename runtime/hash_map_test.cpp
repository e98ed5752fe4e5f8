/*
 * Checks the map's contents against the keys put in, its storage against the allocator's counters
 * and the bucket count, and its slot positions against a separately computed hash. The hash key is
 * random, so the tests sort what they visit or work out positions from the key instead of
 * expecting a fixed order. The closing tests cover the source of those keys and the random bytes
 * from the system.
 */
#include "runtime/hash_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "host/allocator.hpp"
#include "runtime/os_random.hpp"
#include "runtime/random_state.hpp"
#include "runtime/siphash.hpp"

namespace vorn::rt {
namespace {

using host::live_bytes;

TEST(HashMap, StartsWithoutStorage) {
    auto before = host::allocator_stats();
    {
        HashMap<std::int32_t, bool> map;
        EXPECT_TRUE(map.empty());
        // With no table the lookup must return before it forms the mask: 0 buckets minus 1 would
        // wrap around.
        EXPECT_EQ(map.find(7), nullptr);
        EXPECT_EQ(map.bucket_count(), 0u);
    }
    EXPECT_EQ(host::allocator_stats().requests, before.requests);
}

TEST(HashMap, KeepsTheFirstValueOfEveryKey) {
    std::int64_t start = live_bytes();
    {
        HashMap<std::int32_t, std::uint8_t> map;
        std::vector<std::int32_t> keys = {0, 1, -1, std::numeric_limits<std::int32_t>::min(),
                                          std::numeric_limits<std::int32_t>::max()};
        // The largest product, 4997 * 7919 = 39571243, fits 32 bits, and the keys are all
        // distinct, which the size check below relies on.
        for (std::int32_t k = 2; k < 5000; k += 3) keys.push_back(k * 7919);
        for (std::size_t i = 0; i < keys.size(); ++i) map.get_or_insert(keys[i], static_cast<std::uint8_t>(i % 251));
        // Stored values are at most 250, so a 255 found later would mean that a repeated insertion
        // had overwritten the first value.
        for (std::size_t i = 0; i < keys.size(); ++i) map.get_or_insert(keys[i], 255);
        ASSERT_EQ(map.size(), keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            ASSERT_NE(map.find(keys[i]), nullptr) << keys[i];
            EXPECT_EQ(*map.find(keys[i]), i % 251);
        }
        EXPECT_EQ(map.find(3), nullptr);
        std::vector<std::int32_t> visited;
        map.for_each([&](std::int32_t key, std::uint8_t) { visited.push_back(key); });
        std::sort(visited.begin(), visited.end());
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(visited, keys);
    }
    EXPECT_EQ(live_bytes(), start);
}

TEST(HashMap, ValuesCanBeUpdatedInPlace) {
    HashMap<std::uint32_t, std::uint8_t> map;
    // The returned reference points into the table, so it must be used before another insertion
    // can grow the table and release the old slots.
    map.get_or_insert(9, 1) |= 2;
    EXPECT_EQ(*map.find(9), 3);
}

// Memory must not depend on the random key: only on how many entries there are.
TEST(HashMap, StorageDependsOnlyOnTheNumberOfEntries) {
    // Four buckets hold 3 entries, one staying free; from eight on the limit is 7/8, so 8 hold 7
    // and 16 hold 14. For 1000 entries, 1024 buckets stop at 896 and the table doubles to 2048.
    std::vector<std::pair<std::size_t, std::size_t>> growth = {{0, 0}, {1, 4}, {3, 4}, {4, 8}, {7, 8},
                                                               {8, 16}, {14, 16}, {15, 32}, {1000, 2048}};
    for (auto [entries, buckets] : growth) {
        HashMap<std::int32_t, bool> map;
        for (std::size_t i = 0; i < entries; ++i) map.get_or_insert(static_cast<std::int32_t>(i), true);
        EXPECT_EQ(map.bucket_count(), buckets) << entries << " entries";
    }
}

// The probes compute the hash in place: each key must sit where siphash13_u32
// under the map's own key puts it, or past it only over used slots, in the
// first table and in every table a growth rehashes into.
TEST(HashMap, EntriesSitWhereTheirSipHashPutsThem) {
    for (std::size_t entries : {1, 3, 7, 100}) {
        const SipKey before = next_map_key();
        HashMap<std::int32_t, std::uint8_t> map;
        // Each draw advances k0 by one, so the map made right after `before` holds k0 + 1. Another
        // map or draw between the two would break this.
        const SipKey key{before.k0 + 1, before.k1};
        for (std::size_t i = 0; i < entries; ++i) map.get_or_insert(static_cast<std::int32_t>(i * 2654435761u), 1);
        const auto slots = map.slots();
        ASSERT_EQ(slots.length, map.bucket_count());
        const std::size_t mask = slots.length - 1;
        std::size_t used = 0;
        for (std::size_t at = 0; at < slots.length; ++at) {
            if (!slots.ptr[at].used) continue;
            ++used;
            const std::int32_t k = slots.ptr[at].key;
            const std::size_t home = static_cast<std::size_t>(siphash13_u32(key, static_cast<std::uint32_t>(k))) & mask;
            if (entries == 1) EXPECT_EQ(at, home);
            // Walks from the home slot to the actual one, wrapping at the end of the table. An
            // unused slot on the way would end a lookup early and hide the key.
            for (std::size_t probe = home; probe != at; probe = (probe + 1) & mask) {
                EXPECT_TRUE(slots.ptr[probe].used) << entries << " entries, key " << k;
            }
        }
        EXPECT_EQ(used, entries);
    }
}

// Each map, even one that stays empty, takes the thread's key and advances its first half.
TEST(HashMap, EveryNewMapAdvancesTheThreadKey) {
    SipKey before = next_map_key();
    { HashMap<std::int32_t, bool> empty; }
    {
        HashMap<std::int32_t, bool> used;
        used.get_or_insert(1, true);
    }
    SipKey after = next_map_key();
    // One step for the draw of `before` and one for each map; the insertion and its first table
    // take no key.
    EXPECT_EQ(after.k0, before.k0 + 3);
    EXPECT_EQ(after.k1, before.k1);
}

TEST(RandomState, ThreadsDrawTheirOwnKeys) {
    SipKey here = next_map_key();
    SipKey there{};
    std::thread([&] { there = next_map_key(); }).join();
    EXPECT_FALSE(here.k0 == there.k0 && here.k1 == there.k1);
}

TEST(OsRandom, FillsLongRequests) {
    std::vector<std::uint8_t> a(4096), b(4096);
    fill_os_random(a);
    fill_os_random(b);
    EXPECT_NE(a, b);
    // 4096 random bytes should show nearly all 256 values, while a fill that stopped after 256
    // bytes would show only about 162.
    EXPECT_GT(std::set<std::uint8_t>(a.begin(), a.end()).size(), 200u);
}

}  // namespace
}  // namespace vorn::rt

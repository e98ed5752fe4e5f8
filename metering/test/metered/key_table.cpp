// The key table alone, metered, for the tests that load it and for key_table_bench:
// every member of an object the host prepared into a fresh table behind one C
// function, so that the fuel the host reads around it is the table's own (and the
// loop's, a few units a key).
#include <cstddef>
#include <cstdint>

#include "json/key_table.hpp"

extern "C" [[gnu::visibility("default")]] std::size_t metered_insert_all(const vorn::json::Member *members, std::size_t count,
                                                                      std::size_t expected, bool prefetching) {
    vorn::rt::List<std::uint64_t> pool;
    vorn::json::KeyTable table(pool);
    if (expected != 0) table.reserve(expected);
    std::size_t repeats = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const vorn::json::Text &key = members[i].key_text;
        const std::uint32_t holder =
            prefetching ? table.insert(members, key, i, table.prefetch(key)) : table.insert(members, key, i);
        if (holder != vorn::json::KeyTable::absent) ++repeats;
    }
    table.cut_back();
    return repeats;
}

// One table kept between calls, so that the host can read the fuel of a stretch of
// insertions alone (the one that makes the slots double, say).
namespace {
vorn::rt::List<std::uint64_t> kept_pool;
vorn::json::KeyTable kept_table(kept_pool);
}  // namespace

extern "C" [[gnu::visibility("default")]] std::size_t metered_insert_range(const vorn::json::Member *members,
                                                                        std::uint32_t from, std::uint32_t to) {
    std::size_t repeats = 0;
    for (std::uint32_t i = from; i < to; ++i) {
        if (kept_table.insert(members, members[i].key_text, i) != vorn::json::KeyTable::absent) ++repeats;
    }
    return repeats;
}

extern "C" [[gnu::visibility("default")]] void metered_cut_back() { kept_table.cut_back(); }

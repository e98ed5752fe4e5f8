// The key table alone, metered, for key_table_bench: every member of a prepared
// object into a fresh table behind one C function, so that the fuel the host reads
// around it is the table's own (and the loop's, a few units a key).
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

// Texts of one flat object, for the benchmarks of key orders: members
// "key_0001234":1234, the same keys in every order, so that the orders differ
// only in how the keys arrive.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace vorn::bench {

// Blocks: runs of 1000 ascending keys, the runs in descending order.
enum class KeyOrder { ascending, descending, shuffled, blocks };

// About `mebibytes` MiB of members whose keys come in `order`; with `strings`, as
// many members, each value a string of 36 bytes, which is held outside its member.
inline std::string key_order_text(KeyOrder order, std::size_t mebibytes, bool strings = false) {
    constexpr std::size_t member_bytes = 18;  // "key_0001234":1234, on average
    const std::size_t count = (mebibytes << 20) / member_bytes;
    std::vector<std::uint32_t> keys;
    if (order == KeyOrder::blocks) {
        for (std::size_t end = count; end > 0;) {
            std::size_t start = end >= 1000 ? end - 1000 : 0;
            for (std::size_t key = start; key < end; ++key) keys.push_back(static_cast<std::uint32_t>(key));
            end = start;
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) keys.push_back(static_cast<std::uint32_t>(i));
        if (order == KeyOrder::descending) std::reverse(keys.begin(), keys.end());
        if (order == KeyOrder::shuffled) std::shuffle(keys.begin(), keys.end(), std::mt19937_64(42));
    }
    std::string text = "{";
    char member[64];
    for (std::uint32_t key : keys) {
        int written = strings ? std::snprintf(member, sizeof member, "\"key_%07u\":\"string value of member %07u\",", key, key)
                              : std::snprintf(member, sizeof member, "\"key_%07u\":%u,", key, key);
        text.append(member, static_cast<std::size_t>(written));
    }
    text.back() = '}';
    return text;
}

}  // namespace vorn::bench

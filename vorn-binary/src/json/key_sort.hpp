// Puts the members of an object in key order once, when it closes: a most-significant
// first radix sort over eight bytes of each key at a time, held beside the member's
// offset in a list of its own, so that the passes run through that list in order and
// read a member again only to copy it out (or, for keys that agree on eight bytes past
// the prefix they all share, to take the next eight). The cost is bounded by the keys'
// lengths, whatever their order and whichever keys they are.
//
//     KeySort::sort_members(members, count, storage);
#pragma once

#include <cstddef>
#include <cstdint>

#include "json/value.hpp"

namespace vorn::json {

class KeySort {
  public:
    // Copies the bytes of members[0, count), whose keys are all different, into `out`
    // in key order.
    static void sort_members(const Member *members, std::size_t count, Member *out);

    // How many first bytes the keys of members[0, count) all share (0 for none).
    static std::size_t shared_prefix(const Member *members, std::size_t count);

    // Eight bytes of a key from `depth` on, the first in the top byte, zero past the
    // key's end; and how many bytes the key has from there, 9 for any more than 8.
    // Two keys that agree before `depth` order as (window, rest) do, unless both
    // windows are equal with rest 9.
    struct Entry {
        std::uint64_t window;
        std::uint32_t member;
        std::uint32_t rest;
    };
    static Entry entry_of(const Text &key, std::size_t depth, std::uint32_t member);
};

}  // namespace vorn::json

// Puts the members of an object in key order once, when it closes. Each key becomes
// one 64-bit sort key: the eight bytes after the prefix all keys share, cut to the
// bits that differ among the keys, then how many bytes the key has from there, with
// the member's offset in the lowest bits; least-significant-digit radix passes over
// the differing bits order them, and the members are then copied out in that order.
// Keys that agree on those eight bytes and go on past them are sorted again, as a
// group, from eight bytes further on. The cost is bounded by the keys' lengths,
// whatever their order and whichever keys they are.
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
};

}  // namespace vorn::json

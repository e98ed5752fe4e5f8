// Which member holds each key of a large object whose keys stopped arriving in
// order: an open-addressing table of (hash tag, member) words over a fixed hash of
// the key's bytes, so that a key is found or added with a look at one or two cache
// lines, and the same text costs the same in every process. The order is made once,
// when the object closes (sort_members_by_key, over the members themselves), so the
// table only answers whether a key is there and which member holds it.
//
// A fixed hash can be forced by chosen keys into one run of slots; the table gives
// up (`crowded`) once a key would lie farther than `probe_limit` slots from its home
// (or the object passes four million keys), and the object goes on in the trie
// (KeyIndex), whose cost no choice of keys moves.
//
//     KeyTable table(pool);
//     std::uint32_t holder = table.insert(members, members[k].key_text, k);
//     if (holder == KeyTable::crowded) ... move to the trie;
//     else if (holder != KeyTable::absent) members[holder] takes the new value;
#pragma once

#include <cstddef>
#include <cstdint>

#include "json/value.hpp"
#include "runtime/list.hpp"

namespace vorn::json {

class KeyTable {
  public:
    static constexpr std::uint32_t absent = 0xffffffff;
    static constexpr std::uint32_t crowded = 0xfffffffe;
    // Member offsets are below this; the empty slot holds all ones.
    static constexpr std::uint32_t max_members = 0x7fffffff;
    // Linear probing at a load of at most one half: random keys lie this far from
    // their home slot about never (in a million keys the farthest is about 20 away).
    static constexpr std::uint32_t probe_limit = 64;
    // New keys wait for their slots in groups of up to this many (see key_table.cpp).
    static constexpr std::uint32_t waiting_limit = 64;

    // The slots go on top of `pool`, above those of the enclosing objects' tables, and
    // leave it when the table is cut back.
    explicit KeyTable(rt::List<std::uint64_t> &pool) : pool_(pool) {}
    KeyTable(const KeyTable &) = delete;
    KeyTable &operator=(const KeyTable &) = delete;

    bool empty() const { return size_ == 0; }
    std::uint32_t size() const { return size_; }
    // How many leading bytes every key in the table shares.
    std::size_t common_prefix() const { return common_; }

    // Records that member `offset` holds `key` and returns `absent`; or, when the key is
    // there already, changes nothing and returns the offset of the member holding it;
    // or returns `crowded`, having recorded nothing, when the key cannot be placed
    // within the probe limit. The first key recorded must be that of member 0, against
    // which the common prefix is kept.
    std::uint32_t insert(const Member *members, const Text &key, std::uint32_t offset);
    // Gives the slots back to the pool; the table is empty afterwards.
    void cut_back();

    // The fixed hash of a key's bytes; its top 32 bits are the tag kept in a slot.
    static std::uint64_t hash(const Text &key);

  private:
    void start();
    void shorten_common_prefix(const Text &first_key, const Text &key);
    void set_common_prefix(std::size_t common);
    // Puts the waiting keys in their slots; false when one would lie past the limit.
    bool place_waiting();
    // Doubles the slots, placing every tag anew; false when one would lie past the limit.
    bool grow();

    rt::List<std::uint64_t> &pool_;
    std::size_t base_ = 0;       // the first slot in the pool
    unsigned bits_ = 0;          // 2^bits_ home slots, followed by probe_limit more
    std::uint32_t size_ = 0;
    std::uint32_t waiting_ = 0;  // new keys not in their slots yet
    std::size_t common_ = 0;
    std::uint64_t common_masks_[3] = {};  // the prefix's bytes in an inline key's words
};

}  // namespace vorn::json

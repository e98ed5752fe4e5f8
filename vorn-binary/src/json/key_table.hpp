// Which member holds each key of a large object whose keys stopped arriving in
// order: an open-addressing table of (hash tag, member) words over a fixed hash of
// the key's bytes, so that a key is found or added with a look at one or two cache
// lines, and the same text costs the same in every process. The order is made once,
// when the object closes (KeySort, over the members themselves), so the table only
// answers whether a key is there and which member holds it.
//
// A fixed hash can be forced by chosen keys into one run of slots; the table gives
// up (`crowded`) once a key would lie farther than `probe_limit` slots from its home
// (or the object passes four million keys), and the object goes on in the trie
// (KeyIndex), whose cost no choice of keys moves.
//
//     KeyTable table(pool);
//     table.reserve(expected_members);  // optional: spares the doublings
//     std::uint64_t hash = table.prefetch(key);  // optional, as soon as the key is read
//     ...
//     std::uint32_t holder = table.insert(members, members[k].key_text, k, hash);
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
    // their home slot about never (of a million keys the farthest lies 30 to 40 away).
    static constexpr std::uint32_t probe_limit = 64;
    // Past this many homes the slots no longer stay in a core's own cache, and new
    // keys wait for their slots in groups of up to `waiting_limit` (see key_table.cpp).
    static constexpr unsigned cached_bits = 16;
    static constexpr std::uint32_t waiting_limit = 64;

    // The slots go on top of `pool`, above those of the enclosing objects' tables, and
    // leave it when the table is cut back.
    explicit KeyTable(rt::List<std::uint64_t> &pool) : pool_(pool) {}
    KeyTable(const KeyTable &) = delete;
    KeyTable &operator=(const KeyTable &) = delete;

    bool empty() const { return size_ == 0; }
    std::uint32_t size() const { return size_; }

    // Records that member `offset` holds `key` and returns `absent`; or, when the key is
    // there already, changes nothing and returns the offset of the member holding it;
    // or returns `crowded`, having recorded nothing, when the key cannot be placed
    // within the probe limit (the table then only serves to be cut back).
    std::uint32_t insert(const Member *members, const Text &key, std::uint32_t offset);
    // The same for a key whose hash(key) is `hash`, as prefetch(key) gives it: that
    // starts the load of the key's place in the table (its filter word, or while there
    // is none its home), which in a table past the caches would stall the insertion;
    // the caller reads the key's value meanwhile (a third less time for the table
    // among other work at 932k keys).
    std::uint32_t insert(const Member *members, const Text &key, std::uint32_t offset, std::uint64_t hash);
    std::uint64_t prefetch(const Text &key) const;
    // Makes slots for about `expected` keys at once, sparing the doublings on the way
    // there; an empty table only.
    void reserve(std::size_t expected);
    // Gives the slots back to the pool; the table is empty afterwards.
    void cut_back();

    // The fixed hash of a key's bytes; its top 32 bits are the tag kept in a slot.
    [[gnu::noinline]] static std::uint64_t hash(const Text &key);

  private:
    // Off the path of a key (which they would crowd with their registers): doubles
    // the slots (or makes the first ones), placing every tag anew, false when one
    // would lie past the limit;
    [[gnu::noinline]] bool grow();
    void start(unsigned bits);
    bool rehash_into(unsigned bits);
    void set_shape(unsigned bits);
    // puts the waiting keys in their slots, false when one would lie past the limit.
    [[gnu::noinline]] bool place_waiting();

    rt::List<std::uint64_t> &pool_;
    std::size_t base_ = 0;          // the first slot in the pool
    // From base_: the filter's first word (0 while there is none), the first waiting
    // key, the place of the next one, and the end of their list.
    std::size_t filter_at_ = 0;
    std::size_t waiting_at_ = 0;
    std::size_t waiting_end_ = 0;
    std::size_t waiting_full_ = 0;
    unsigned bits_ = 0;             // 2^bits_ home slots, followed by probe_limit more
    unsigned home_shift_ = 0;       // 64 - bits_: a hash's home
    unsigned filter_shift_ = 0;     // its filter word (one per eight homes)
    std::uint32_t size_ = 0;
    std::uint32_t grow_at_ = 0;     // the size at which the slots double
};

}  // namespace vorn::json

// The order of a large object's keys while it is read: a B+ tree over the members
// that stay where they arrived on the reader's member stack. Every insertion costs
// O(log n) and runs that arrive in order either way (ascending, descending, or
// clustered) are met at the leaf of the previous insertion, without a descent.
//
//     KeyIndex index(pool);
//     std::uint32_t holder = index.insert(members, members[k].key_text, k);
//     if (holder != KeyIndex::absent) members[holder] takes the new value;
//     index.gather(members, storage);  // every indexed member, in key order
#pragma once

#include <cstddef>
#include <cstdint>

#include "json/value.hpp"
#include "runtime/list.hpp"

namespace vorn::json {

// A key as the tree compares it: its first 16 bytes, zero-padded, read big-endian as
// one 128-bit number, so that unsigned comparison orders as the bytes do wherever two
// keys differ there (zero padding orders as the prefix rule does, see Text::compare);
// one comparison decides, which in metered code is one unit. Keys that agree on those
// bytes are ordered through their members. Packed to 8-byte alignment: 24 bytes.
struct __attribute__((packed, aligned(8))) IndexEntry {
    unsigned __int128 words;
    std::uint32_t member;  // offset of the member holding the key
    std::uint32_t child;   // inner nodes: the node below this entry
};
static_assert(sizeof(IndexEntry) == 24);

// A node of the tree: a leaf holds entries in key order, an inner node children,
// where the key of entry i (i >= 1) is no greater than any key under child i and
// greater than every key under child i - 1. The key of an inner node's entry 0 is
// not read. The entries occupy [first, first + count) of the array, which may have
// room on either side: an insertion moves the shorter part, so runs of keys that
// arrive in descending order go in at the front without moving anything.
struct IndexNode {
    static constexpr std::uint32_t capacity = 32;
    std::uint32_t count;
    std::uint32_t first;
    std::uint32_t leaf;
    std::uint32_t next;  // leaves: the leaf that follows in key order, or `none`
    IndexEntry entries[capacity];
};

class KeyIndex {
  public:
    static constexpr std::uint32_t absent = 0xffffffff;

    // The nodes go on top of `pool`, above those of the enclosing objects' indexes,
    // and leave it when the index is cut back.
    explicit KeyIndex(rt::List<IndexNode> &pool) : pool_(pool), base_(static_cast<std::uint32_t>(pool.length)) {}
    KeyIndex(const KeyIndex &) = delete;
    KeyIndex &operator=(const KeyIndex &) = delete;

    bool empty() const { return root_ == none; }
    std::uint32_t size() const { return size_; }
    // Records that member `offset` holds `key` and returns `absent`, or, when the key
    // is there already, changes nothing and returns the offset of the member holding it.
    std::uint32_t insert(const Member *members, const Text &key, std::uint32_t offset);
    // Copies the bytes of every indexed member into `out`, in key order.
    void gather(const Member *members, Member *out) const;
    // Gives the nodes back to the pool; the index is empty afterwards.
    void cut_back();

  private:
    static constexpr std::uint32_t none = 0xffffffff;
    // Every split leaves at least one of its two nodes half full, so the tree stays shallow
    // (about log base 8 of the entries at worst): 2^32 members need fewer levels.
    static constexpr std::uint32_t max_depth = 24;

    struct Probe {
        unsigned __int128 words;
        const Text *text;
    };
    // A bound of the finger leaf's key range: the entry, or none on that side.
    struct Bound {
        IndexEntry entry;
        bool present;
    };

    // The order of the entry's key and the probe's, for when their words agree.
    static int long_order(const Member *members, const IndexEntry &entry, const Text &key);
    static bool place(IndexNode &node, std::uint32_t position, const IndexEntry &entry);

    IndexNode &node(std::uint32_t index) { return pool_.ptr[index]; }
    const IndexNode &node(std::uint32_t index) const { return pool_.ptr[index]; }
    std::uint32_t new_node(bool leaf);
    void descend(const Member *members, const Probe &key);
    void find_bounds();
    void split_and_insert(std::uint32_t level, std::uint32_t position, const IndexEntry &entry, bool run);

    rt::List<IndexNode> &pool_;
    std::uint32_t base_;
    std::uint32_t root_ = none;
    std::uint32_t first_leaf_ = none;
    std::uint32_t depth_ = 0;  // levels below the root, so a lone leaf is depth 0
    std::uint32_t size_ = 0;
    // The path of the last descent, root first, and the key range of its leaf: while
    // no node has split since, a key inside the range goes to that leaf directly.
    bool finger_valid_ = false;
    bool finger_hit_ = true;  // whether the last key tried at the finger fell there
    bool bounds_known_ = false;  // whether low_ and high_ are those of the finger leaf
    std::uint32_t last_position_ = 0;  // where the last key went in its leaf
    std::uint32_t path_node_[max_depth + 1];
    std::uint32_t path_child_[max_depth + 1];
    Bound low_{};
    Bound high_{};
};

}  // namespace vorn::json

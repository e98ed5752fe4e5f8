// The order of a large object's keys while it is read, once its keys have crowded
// the key table (KeyTable), whose fixed hash chosen keys can defeat: a path-compressed
// trie over the key bytes, four bits at a time, whose leaves are the members, which
// stay where they arrived on the reader's member stack. An insertion visits at most
// one node per half byte of the key and compares it with one other key, whatever
// order the keys come in, and the close walks the trie in key order: the cost depends
// on neither the order nor the choice of keys beyond their length.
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

// A key is read as a string of symbols, two per byte (the high half first, each as
// its value plus 1) and then 0 for ever: so symbols order as the bytes do, and a key
// orders before its extensions. A node branches on the symbol at one position (the
// half of `byte` that `shift` selects), which every key below it shares with all the
// others up to there; `representative` is one of them, the key against which an
// insertion below finds where it departs. Its first 16 bytes and its size (17 for
// any longer key, which tells the same) are kept in the node, so that this needs the
// key itself only when both keys are longer and agree on those bytes.
struct IndexNode {
    static constexpr std::uint32_t symbols = 17;
    std::uint64_t head[2];              // the representative's first 16 bytes, zero-padded
    std::uint32_t byte;                 // the position's byte
    std::uint8_t shift;                 // 4 for its high half, 0 for its low half
    std::uint8_t head_size;             // the representative's size, at most 17
    std::uint32_t representative;       // a member below the node
    std::uint32_t children[symbols];    // a node, a leaf (member | leaf_flag) or `none`
};
static_assert(sizeof(IndexNode) == 96);

class KeyIndex {
  public:
    static constexpr std::uint32_t absent = 0xffffffff;
    static constexpr std::uint32_t none = 0xffffffff;  // no node
    // Member offsets and node indices share a child word with the leaf flag, and
    // positions of symbols take 32 bits: keys are shorter than 2^31 bytes.
    static constexpr std::uint32_t max_members = 0x7fffffff;
    static constexpr std::size_t max_key_size = 0x7fffffff;

    // The nodes go on top of `pool`, above those of the enclosing objects' indexes,
    // and leave it when the index is cut back.
    explicit KeyIndex(rt::List<IndexNode> &pool) : pool_(pool), base_(static_cast<std::uint32_t>(pool.length)) {}
    KeyIndex(const KeyIndex &) = delete;
    KeyIndex &operator=(const KeyIndex &) = delete;

    bool empty() const { return root_ == none; }
    std::uint32_t size() const { return size_; }
    // Records that member `offset` (below max_members) holds `key` and returns `absent`,
    // or, when the key is there already, changes nothing and returns the offset of the
    // member holding it.
    // `from` is a node that an earlier descent of the key reached (see prefetch_paths),
    // or `none`; the leaf flag in it is ignored.
    std::uint32_t insert(const Member *members, const Text &key, std::uint32_t offset, std::uint32_t from = none);
    // Whether the keys have stopped following the last new key, so that each descends
    // from the root: the reader then holds a few back and inserts them together.
    bool unordered() const { return finger_ != none && finger_misses_ >= 2; }
    // Walks the paths of the keys of members[first, end) down together, a level of
    // every one in turn, starting the load of each next node: the descents' cache
    // misses overlap, and the insertions that follow find their nodes at hand.
    // Leaves in stops[k] the last node that the descent of members[k]'s key reached,
    // for insert (as `from`, the leaf flag set or not); at most `group_limit` keys.
    static constexpr std::uint32_t group_limit = 64;
    void prefetch_paths(const Member *members, std::uint32_t count, std::uint32_t *stops) const;
    // Copies the bytes of every indexed member into `out`, in key order.
    void gather(const Member *members, Member *out) const;
    // Gives the nodes back to the pool; the index is empty afterwards.
    void cut_back();

  private:
    static constexpr std::uint32_t leaf_flag = 0x80000000;
    static constexpr std::uint64_t same = ~std::uint64_t{0};
    static constexpr std::uint64_t past_heads = same - 1;

    struct KeyBytes {
        const unsigned char *bytes;
        std::size_t size;
    };
    // The first position at which the two keys' symbols differ, or `same`.
    static std::uint64_t first_difference(const Text &left, const Text &right);

    struct Head {
        std::uint64_t words[2];
        std::uint32_t size;
    };
    // Returns the new node, placed below `start` (a node on the key's path that branches
    // before `position`, or `none` for the root).
    std::uint32_t insert_above(std::uint32_t start, const KeyBytes &key, const Head &key_head, const Head &other_head,
                               std::uint32_t position, std::uint32_t leaf, const Text &other_key);

    rt::List<IndexNode> &pool_;
    std::uint32_t base_;
    std::uint32_t root_ = none;
    std::uint32_t size_ = 0;
    // The finger: the node where the last new key went in, of which that key is a
    // leaf, and that key's member and head. A key that agrees with it up to the node's
    // position passes the node too, so a run of keys in order goes on from there, not
    // from the root.
    std::uint32_t finger_ = none;
    std::uint32_t finger_position_ = 0;
    std::uint32_t finger_misses_ = 0;  // keys in a row tried at the finger that did not pass it
    // Whether the keys have ever stopped following the last new key: the reader, which
    // tests this per member without a call, then hands every member to the builder.
    bool grouping_ = false;
    // The nodes that insertions descended through below where they started: about
    // none per key for keys in runs, which the finger takes, and several per key for
    // keys in no order, which a hash table takes for less (see ObjectBuilder).
    std::uint64_t levels_ = 0;
    friend class Parser;
    friend class ObjectBuilder;
    std::uint32_t last_leaf_ = 0;
    Head last_head_{};
};

}  // namespace vorn::json

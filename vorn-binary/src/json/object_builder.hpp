// Builds an object member by member as the text is read: each member goes in
// at once, and a repeated key keeps its place and takes the new value.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "json/deferred_keys.hpp"
#include "json/key_index.hpp"
#include "json/key_table.hpp"
#include "json/value.hpp"
#include "runtime/list.hpp"

namespace vorn::json {

// The members are gathered on the reader's member stack, above those of the
// enclosing objects, and move to storage of their exact size when the object
// ends. Keys usually arrive in order and are appended. One that does not is put
// in its place on the stack while the object has fewer than 16 members. In a
// larger object, keys that keep coming before all others (a text written in
// reverse) are appended too and put in order at the close; any other key hands
// them all to a trie over the key bytes (KeyIndex), the members staying where they
// arrived. While the keys come in runs, each following the last new key, the trie
// takes them at its finger. Once they follow no order, they go to a hash table of
// the keys (KeyTable), which finds a repeated key as it is read (while no member
// holds storage, DeferredKeys finds the repeats later, before the stack grows and
// before anything would tell: a repeat then releases nothing), and the close
// sorts the members by key (KeySort); keys chosen to crowd the table's fixed hash
// move the object back to the trie for good, whose cost no choice of keys moves.
// So every key order costs about the same per member, bounded by the key's length.
class ObjectBuilder {
  public:
    // Objects with fewer members so far take a key out of order in its place.
    static constexpr std::size_t direct_insert_limit = 16;

    // The object's members start at `base` on the stack and are in key order so far.
    ObjectBuilder(rt::List<Member> &stack, std::size_t base, rt::List<std::uint64_t> &table_slots,
                  rt::List<IndexNode> &index_nodes, rt::List<std::uint64_t> &filter_pool,
                  rt::List<std::uint64_t> &deferred_pool)
        : stack_(stack), base_(base), index_(index_nodes), table_(table_slots), deferred_(deferred_pool),
          filter_pool_(filter_pool) {}
    ObjectBuilder(const ObjectBuilder &) = delete;
    ObjectBuilder &operator=(const ObjectBuilder &) = delete;
    // An unfinished object's members stay on the stack, which releases them, and its
    // table slots, index nodes and filter in their pools, which hold nothing else.

    // Only while this is the innermost object being built. insert_top takes the member
    // just read on top of the stack, above this object's members, into its place.
    void insert_top();
    // Moves the members, in key order, into `storage`, which has room for all of them.
    void finish_into(Member *storage);
    // Members read while the index finds no order wait on top of the stack, up to
    // `group` of them, and go into the index together (see KeyIndex::prefetch_paths).
    static constexpr std::uint32_t group = 32;
    static_assert(group <= KeyIndex::group_limit);
    std::uint32_t pending() const { return pending_; }
    // Indexes the waiting members (of the trie's group, or the deferred ones) in the
    // order they arrived; a repeated key gives its value to the member holding it and
    // leaves the stack, the members above it moving down. Returns whether any did.
    bool index_pending() { return in_trie_ ? index_waiting() : deferring_ && deferred_.settle(stack_, base_, 0); }

  private:
    struct Slot {
        bool found;
        std::size_t index;  // of the key when found, else where it would go
    };

    // Metered code flushes at every call, inlined or not: the per-member steps below
    // read the lists' raw fields and order inline keys on their words in place.
    static Slot search(const Member *members, std::size_t low, std::size_t high, const Text &key);
    void start_index();
    void insert_indexed(Member *top);
    // From the trie to the table, once the keys stop following the last new key or
    // their insertions descend through more than two nodes each on average.
    bool trie_outrun() const { return !crowded_ && (index_.grouping_ || index_.levels_ > 2 * std::uint64_t{index_.size_} + 64); }
    void switch_to_table(std::size_t count);
    // Hands the members [0, count) from the table to the trie, for good.
    void move_to_trie(std::size_t count);
    // The member at `offset`, which the table found crowded, into the trie: the
    // holder of its key, or KeyIndex::absent.
    std::uint32_t insert_crowded(std::uint32_t offset);
    bool index_waiting();
    // Ends the deferring for good, the members waiting settled first (below the top
    // `above` ones, which move down with them), and hands the keys to the table.
    // Returns the top member.
    Member *stop_deferring(std::size_t above);
    void take_value(Member &holder, Member &repeat);
    void take_value_and_drop_top(Member &holder, Member *top);
    // Sets the top member's bit in the key filter, made or grown first when the members
    // below outgrow it, and returns whether the bit was set already.
    bool mark_in_filter(const Member *top);
    void rebuild_filter(std::size_t members);
    void cut_back_filter();

    // The reader appends a key that follows the one before it and closes an object
    // in key order itself while `ordered_` holds, and puts the members of an indexed
    // object into the index itself: a call per member is a flush.
    friend class Parser;

    rt::List<Member> &stack_;
    std::size_t base_;  // the first of this object's members on the stack
    KeyIndex index_;    // the keys while they come in runs, and once they crowded the table
    KeyTable table_;    // the keys once they follow no order, until they crowd it
    DeferredKeys deferred_;  // in place of the table while no member holds storage
    bool in_trie_ = false;
    bool deferring_ = false;
    bool crowded_ = false;  // whether chosen keys crowded the table: the trie serves for good
    // The members on top of the stack that arrived in descending order, each before
    // every member below it; the members below them are in key order.
    std::size_t descending_ = 0;
    // Whether the members on the stack are in key order, with no index and no
    // descending run: then a key after the last one is just appended.
    bool ordered_ = true;
    std::uint32_t pending_ = 0;  // members on top of the stack not yet in the index
    // The key filter: from the first key that waits, one bit per member at a place that
    // a fixed hash of the key's first 16 bytes and size picks among 16 to 64 bits per
    // member, on top of `filter_pool_` from `filter_base_`. A key whose bit is clear is
    // certainly new and can wait; one whose bit is set may be there and is indexed at
    // once with the waiting ones, so that a repeat takes its place, and the earlier
    // value goes, as it is read. Keys that share a bit, by chance or by choice, cost
    // only that lookup.
    rt::List<std::uint64_t> &filter_pool_;
    std::size_t filter_base_ = 0;
    std::size_t filter_limit_ = 0;  // the members it takes before it grows
    std::uint32_t filter_shift_ = 0;  // 64 less the bits of a place; 0 while there is no filter
};

// Whether a member holds storage: a key held outside, or a value with storage of its
// own (a container, or a string held outside). Written out for the reader's loop.
#define VORN_MEMBER_HOLDS_STORAGE(member)                                                                 \
    (((member).key_text.words_[2] >> 63) == 0 || (member).value_data.kind_ > ::vorn::json::Value::Kind::string || \
     ((member).value_data.kind_ == ::vorn::json::Value::Kind::string && ((member).value_data.words_[2] >> 63) == 0))

// The reader makes builders in place and never destroys them.
static_assert(std::is_trivially_destructible_v<ObjectBuilder>);

// Copies the bytes of `count` elements. Most containers hold a handful, and a call of
// memcpy for each would cost more than the copy: up to four elements are copied by
// fixed-size moves.
template <typename T>
void relocate_bitwise(T *to, const T *from, std::size_t count) {
    auto *out = static_cast<void *>(to);
    const auto *in = static_cast<const void *>(from);
    switch (count) {
        case 0: return;
        case 1: std::memcpy(out, in, sizeof(T)); return;
        case 2: std::memcpy(out, in, 2 * sizeof(T)); return;
        case 3: std::memcpy(out, in, 3 * sizeof(T)); return;
        case 4: std::memcpy(out, in, 4 * sizeof(T)); return;
        default: std::memcpy(out, in, count * sizeof(T)); return;
    }
}

}  // namespace vorn::json

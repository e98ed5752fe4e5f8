// The keys of a large object whose keys follow no order, while none of its members
// holds storage: a repeat then has nothing to release, so it may be found later than
// it is read, as long as nothing else the reader does would see the difference. The
// members read since the last look wait on the stack in the order they came, their
// keys' hashes in a list beside it; `settle` finds the repeats among them and against
// the members before them, all at once, by sorting the hashes, so that no key costs a
// random look into a table. The reader settles before the member stack grows (a
// repeat leaves the stack, so the stack grows only for members that stay), before a
// nested container or a member holding storage (which end the deferring for good:
// the object goes on in its KeyTable), and at the close.
//
//     DeferredKeys keys(pool);
//     keys.fit(room);                           // as the member stack grows
//     VORN_DEFER_MEMBER(keys, member, offset);  // a member with an inline key, as it is read
//     ...
//     keys.settle(stack, base, above);          // repeats give their value to the first holder
//
// When the first keys deferred tell themselves apart by the eight bytes after the
// prefix they share, an entry holds those bytes instead of a hash (see
// plan_key_order): the settled entries are then in key order as well, and the close
// copies the members out in that order instead of sorting them again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "json/hash_mix.hpp"
#include "json/value.hpp"
#include "runtime/list.hpp"

namespace vorn::json {

// The hash of an inline key's three words (the bytes zero-padded, the size in the
// last byte), by which the entries are sorted: the first two words mixed together, the
// third by a product of its own, made beside the first (neither waits for the other).
// Keys chosen to share a hash cost a sort of their run by the key bytes, bounded by
// n log n.
#define VORN_DEFERRED_KEY_HASH(w0, w1, w2, out)                                            \
    do {                                                                                   \
        std::uint64_t first_;                                                              \
        VORN_HASH_MIX(first_, (w0) ^ 0x452821e638d01377ull, (w1) ^ 0xbe5466cf34e90c6cull); \
        (out) = first_ ^ (((w2) ^ 0x3f84d5b5b5470917ull) * 0xc0ac29b7c97c50ddull);         \
    } while (false)

// The bits of an inline key at `words` by which DeferredKeys `keys` orders it, when it
// defers in key order: the eight bytes after the prefix that the first keys share,
// the first on top, only the four low bits of each when the first keys differed in no
// others; shifted so that the highest bit in which they differed is on top. A key
// that breaks this (another prefix, or differing in bits where the first keys did
// not) is noted in `wrong_`: its bits still find its repeats, but no longer its place.
#define VORN_DEFERRED_KEY_ORDER(keys, words, out)                                                              \
    do {                                                                                                       \
        std::uint64_t order_little_;                                                                           \
        std::memcpy(&order_little_, reinterpret_cast<const unsigned char *>(words) + (keys).depth_, 8);         \
        const std::uint64_t order_window_ = __builtin_bswap64(order_little_);                                  \
        std::uint64_t order_bits_ = order_window_;                                                             \
        if ((keys).nibbles_) VORN_DEFERRED_NIBBLES(order_bits_);                                               \
        (keys).wrong_ |= (((words)[0] ^ (keys).prefix0_) & (keys).mask0_) |                                    \
                         (((words)[1] ^ (keys).prefix1_) & (keys).mask1_) |                                    \
                         ((order_window_ ^ (keys).first_window_) & (keys).dropped_) |                          \
                         ((order_bits_ ^ (keys).first_bits_) & (keys).above_);                                 \
        (out) = order_bits_ << (keys).up_;                                                                     \
    } while (false)
// The low four bits of each of a window's eight bytes, side by side in the low 32 bits.
#define VORN_DEFERRED_NIBBLES(bits)                                 \
    do {                                                            \
        (bits) &= 0x0f0f0f0f0f0f0f0full;                            \
        (bits) = ((bits) | ((bits) >> 4)) & 0x00ff00ff00ff00ffull;  \
        (bits) = ((bits) | ((bits) >> 8)) & 0x0000ffff0000ffffull;  \
        (bits) = ((bits) | ((bits) >> 16)) & 0x00000000ffffffffull; \
    } while (false)

// Appends the entry of the member at `offset` whose key hashes to `hash` to the
// waiting list of DeferredKeys `keys`; and the same for `member`, whose key is inline,
// hashing it first (or taking its bits of key order). Macros: the reader adds a
// member this way in its loop, where a call per member would be a flush in metered
// code.
#define VORN_DEFERRED_APPEND(keys, hash, offset)                                                             \
    do {                                                                                                     \
        (keys).pool_.ptr[(keys).waiting_at_ + (keys).waiting_] = ((hash) & ::vorn::json::DeferredKeys::hash_mask) | (offset); \
        ++(keys).waiting_;                                                                                   \
    } while (false)
#define VORN_DEFER_MEMBER(keys, member, offset)                                                  \
    do {                                                                                         \
        const std::uint64_t *const words_ = (member).key_text.words_;                            \
        std::uint64_t hash_;                                                                     \
        if ((keys).ordered_) {                                                                   \
            VORN_DEFERRED_KEY_ORDER(keys, words_, hash_);                                        \
        } else {                                                                                 \
            VORN_DEFERRED_KEY_HASH(words_[0], words_[1], words_[2], hash_);                      \
        }                                                                                        \
        VORN_DEFERRED_APPEND(keys, hash_, offset);                                               \
    } while (false)

class DeferredKeys {
  public:
    // Member offsets take the low 24 bits of an entry; the object stops deferring
    // before it has this many members.
    static constexpr std::uint32_t max_members = 1u << 22;

    // The lists go in `pool`, which only one object uses at a time: the object defers
    // only while it is the innermost one being read (a nested container ends it).
    explicit DeferredKeys(rt::List<std::uint64_t> &pool) : pool_(pool) {}
    DeferredKeys(const DeferredKeys &) = delete;
    DeferredKeys &operator=(const DeferredKeys &) = delete;

    // Room for `members` members of the object in all: its share of the member stack.
    // The reader grows it only as the stack grows, so that what the lists hold never
    // depends on how many members were repeats.
    void fit(std::size_t members);
    // The member at `offset` from the object's first one was just read, its key hashing
    // to `hash` (see VORN_DEFER_MEMBER, which the reader uses).
    void add(std::uint64_t hash, std::uint32_t offset) { VORN_DEFERRED_APPEND(*this, hash, offset); }
    std::uint32_t waiting() const { return waiting_; }
    std::uint32_t settled() const { return settled_; }

    // Finds the repeats among the waiting members, which lie on the stack below the top
    // `above` members: a repeat gives its value to the member that had the key first
    // and leaves the stack, the members above it moving down. Values and keys are moved
    // bitwise: no member here holds storage. Returns whether any member left.
    bool settle(rt::List<Member> &stack, std::size_t base, std::size_t above);
    // Chooses, from the object's first `count` members (different keys, all inline), to
    // defer in key order: when there are enough of them to go by, and they differ
    // within the eight bytes after the prefix they share (see VORN_DEFERRED_KEY_ORDER).
    // Before any key is added.
    void plan_key_order(const Member *members, std::size_t count);
    // After a settle before the stack grows (`members` is the object's first member):
    // when a key broke the key order's plan, it is planned again from all the keys so
    // far, a few times at most; when too many neighbours shared a sort key (keys that
    // differ only further on), or after those few times, entries give way to hashes
    // for good. The settled entries then take their new bits and are sorted anew.
    void review_key_order(const Member *members);
    // Whether the settled entries are in key order (among those of one sort key, in
    // any order).
    bool in_key_order() const { return ordered_ && wrong_ == 0; }
    // Copies the object's members, all of them settled and in key order, to `out` in
    // key order: in the settled order, each run of one sort key sorted by its keys.
    void copy_in_key_order(const Member *members, Member *out) const;
    // The offsets of the settled members, for handing them to a table.
    template <typename Visit>
    void for_each_settled(Visit visit) const {
        const std::uint64_t *const settled = pool_.ptr + settled_at_;
        for (std::uint32_t i = 0; i < settled_; ++i) visit(static_cast<std::uint32_t>(settled[i] & offset_mask));
    }
    // Gives the lists back; no key may wait.
    void release();

  private:
    static constexpr std::uint64_t offset_mask = (std::uint64_t{1} << 24) - 1;
    static constexpr std::uint64_t hash_mask = ~offset_mask;

    void sort_entries(std::uint64_t *from, std::uint64_t *to, std::uint32_t count);
    void rekey(const Member *members);
    std::uint32_t merge(const std::uint64_t *settled, std::uint64_t *out);
    void settle_runs(Member *members, std::uint32_t first, std::uint64_t *flags, std::uint64_t *settled,
                     std::uint32_t pairs);
    void settle_run(Member *members, std::uint32_t first, std::uint64_t *flags, std::uint64_t *run, std::uint32_t count);
    void sort_run_by_key(Member *members, std::uint32_t first, std::uint64_t *flags, const std::uint64_t *run,
                         std::uint32_t count);

    rt::List<std::uint64_t> &pool_;
    // In the pool: two lists of `room_` entries each, one holding the settled entries
    // sorted by their hash's top bits (from `settled_at_`), the other the waiting ones in
    // arrival order (from `waiting_at_`); a settle merges both into the waiting one's
    // place, and the two swap. Then a word of removed flags per 64 waiting members and
    // the count of flags before it; the radix passes' counts; the places of neighbours
    // with one sort key.
    std::size_t room_ = 0;
    std::size_t settled_at_ = 0;
    std::size_t waiting_at_ = 0;
    std::uint32_t settled_ = 0;
    std::uint32_t waiting_ = 0;
    // Neighbours with one sort key at the last settle; key orders planned again.
    std::uint32_t pairs_ = 0;
    unsigned replans_ = 0;

    // Entries in key order (see VORN_DEFERRED_KEY_ORDER): the prefix's size (at most
    // 15, so that the window never reaches an inline key's tag byte) and its bytes in
    // the first two words; the first key's window and bits; the window's bits that
    // must not differ, the bits above the highest that did, and the shift that puts
    // that one on top; whether the key breaks any of it, in any key since the plan.
    bool ordered_ = false;
    bool nibbles_ = false;
    std::size_t depth_ = 0;
    std::uint64_t prefix0_ = 0, prefix1_ = 0, mask0_ = 0, mask1_ = 0;
    std::uint64_t first_window_ = 0, first_bits_ = 0, dropped_ = 0, above_ = 0;
    unsigned up_ = 0;
    std::uint64_t wrong_ = 0;

    // The reader adds keys itself (a call per member is a flush in metered code), and
    // the builder sees whether the lists are in use.
    friend class Parser;
    friend class ObjectBuilder;
};

}  // namespace vorn::json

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
#pragma once

#include <cstddef>
#include <cstdint>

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

// Appends the entry of the member at `offset` whose key hashes to `hash` to the
// waiting list of DeferredKeys `keys`; and the same for `member`, whose key is inline,
// hashing it first. Macros: the reader adds a member this way in its loop, where a
// call per member would be a flush in metered code.
#define VORN_DEFERRED_APPEND(keys, hash, offset)                                                             \
    do {                                                                                                     \
        (keys).pool_.ptr[(keys).waiting_at_ + (keys).waiting_] = ((hash) & ::vorn::json::DeferredKeys::hash_mask) | (offset); \
        ++(keys).waiting_;                                                                                   \
    } while (false)
#define VORN_DEFER_MEMBER(keys, member, offset)                                                  \
    do {                                                                                         \
        const std::uint64_t *const words_ = (member).key_text.words_;                            \
        std::uint64_t hash_;                                                                     \
        VORN_DEFERRED_KEY_HASH(words_[0], words_[1], words_[2], hash_);                          \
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

    void sort_waiting(std::uint64_t *waiting, std::uint64_t *sorted);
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

    // The reader adds keys itself (a call per member is a flush in metered code), and
    // the builder sees whether the lists are in use.
    friend class Parser;
    friend class ObjectBuilder;
};

}  // namespace vorn::json

// The hash table of a large object's keys; see key_table.hpp. Up to three lists, one
// after the other in the pool:
// - the slots, one word each, the key's tag (the top half of its hash) above the
//   member's offset, or all ones when empty; a key's home is the top `bits_` bits of
//   its tag, so the table doubles from the tags alone, without a key read again, and
//   a run of slots never wraps: `probe_limit` slots follow the last home;
// - once the slots outgrow a core's cache, a filter, one word per eight homes, in
//   which each key sets two bits of the word of its home (both chosen by its tag): a
//   key whose bits are not both set is new, which answers most keys from a list an
//   eighth of the slots' size;
// - the new keys that the filter let through and that are not in the slots yet.
//   Those go in together, when the list is full or the filter cannot tell: their
//   slots' loads all start before the first is placed, so that a key costs a
//   fraction of a load from memory rather than a whole one, while every key is
//   still known the moment it is read.
// While the slots stay in the cache a key goes straight to them: from its home on,
// the first empty slot or the slot of its tag, at a load of at most one half mostly
// the home itself.
#include "json/key_table.hpp"

#include <cstring>

#include "json/hash_mix.hpp"
#include "runtime/alloc.hpp"

namespace vorn::json {

namespace {

constexpr unsigned first_bits = 6;
// Past 2^23 homes the filter's bits would share tag bits with its word's place: an
// object of over four million keys goes on in the trie.
constexpr unsigned last_bits = 23;

// Fixed odd constants (the digits of pi), so that the same key hashes the same in
// every process: the cost of a text must not depend on the run.
constexpr std::uint64_t seed0 = 0x243f6a8885a308d3;
constexpr std::uint64_t seed1 = 0x13198a2e03707344;
constexpr std::uint64_t seed2 = 0xa4093822299f31d1;
constexpr std::uint64_t seed3 = 0x082efa98ec4e6c89;

constexpr std::uint64_t empty_slot = ~std::uint64_t{0};
constexpr std::uint64_t tag_mask = ~std::uint64_t{0xffffffff};

// The pool words of the slots, the filter and the waiting keys of 2^bits homes.
inline std::size_t slot_words(unsigned bits) { return (std::size_t{1} << bits) + KeyTable::probe_limit; }
inline std::size_t filter_words(unsigned bits) {
    return bits > KeyTable::cached_bits ? std::size_t{1} << (bits - 3) : 0;
}
inline std::size_t table_words(unsigned bits) {
    return slot_words(bits) + (bits > KeyTable::cached_bits ? filter_words(bits) + KeyTable::waiting_limit : 0);
}

}  // namespace

// An inline key's three words (the bytes zero-padded, the size in the last byte):
// the first and last through one 64-bit product, whose high half folded down makes
// every bit of theirs reach the low half too, then the middle word, all mixed by
// one 128-bit product. Two keys hash alike only when the fold of the first product
// and the middle word differ alike, which chosen keys can arrange (they then crowd
// the table) and keys that merely share a prefix or count up do not.
#define VORN_INLINE_KEY_HASH(w0, w1, w2, out)                      \
    do {                                                           \
        const std::uint64_t x_ = ((w0) ^ (w2)) * seed0;            \
        VORN_HASH_MIX(out, (w1) ^ x_ ^ (x_ >> 32), seed2);          \
    } while (false)

// A key held outside, always longer than an inline one, is taken 16 bytes at a
// time, the last 16 overlapping the others when the size is not a multiple.
std::uint64_t KeyTable::hash(const Text &key) {
    const std::uint64_t *words = key.words_;
    if ((words[2] >> 63) != 0) {
        std::uint64_t h;
        VORN_INLINE_KEY_HASH(words[0], words[1], words[2], h);
        return h;
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(words[1]);
    const std::size_t size = words[2];
    std::uint64_t h = size * seed3;
    std::size_t at = 0;
    for (; at + 16 <= size; at += 16) {
        std::uint64_t a, b;
        std::memcpy(&a, bytes + at, 8);
        std::memcpy(&b, bytes + at + 8, 8);
        VORN_HASH_MIX(h, a ^ seed0, b ^ seed1 ^ h);
    }
    if (at != size) {
        std::uint64_t a, b;
        std::memcpy(&a, bytes + size - 16, 8);
        std::memcpy(&b, bytes + size - 8, 8);
        VORN_HASH_MIX(h, a ^ seed0, b ^ seed1 ^ h);
    }
    VORN_HASH_MIX(h, h ^ seed2, seed3);
    return h;
}

// The two bits a tag sets in its filter word, from bits of the tag below those of
// the word's place as long as the table has at most 2^23 homes.
#define VORN_FILTER_BITS(tag) ((std::uint64_t{1} << ((tag) & 63)) | (std::uint64_t{1} << (((tag) >> 6) & 63)))

// A slot into the first empty slot from its home on; `on_full` (which leaves) past
// the limit. Metered code pays for every operation written, so the run's start and
// the slot are taken once and the walk goes by pointer.
#define VORN_PLACE_SLOT(run_start, slot_value, on_full) \
    do {                                                \
        std::uint64_t *at_ = (run_start);               \
        std::uint64_t *const end_ = at_ + probe_limit;  \
        while (*at_ != empty_slot) {                    \
            if (++at_ == end_) on_full;                 \
        }                                               \
        *at_ = (slot_value);                            \
    } while (false)

// The hash of a key into `out`: an inline key's written out (metered code flushes at
// every call), a longer one's by a call.
#define VORN_KEY_HASH(key, out)                                            \
    do {                                                                   \
        const std::uint64_t *const hashed_ = (key).words_;                 \
        if ((hashed_[2] >> 63) != 0) {                                     \
            VORN_INLINE_KEY_HASH(hashed_[0], hashed_[1], hashed_[2], out); \
        } else {                                                           \
            (out) = hash(key);                                             \
        }                                                                  \
    } while (false)

// The steps of an insertion once the key's hash `h` is known, in both forms of
// `insert`, written out for the same reason: only keys held outside, a full waiting
// list, a key the filter cannot tell while keys wait, and growth call.
#define VORN_TABLE_INSERT(members, key, offset, h)                                                         \
    do {                                                                                                   \
        const std::uint64_t *const words_ = (key).words_;                                                  \
        if (size_ >= grow_at_ && !grow()) return crowded;                                                  \
        std::uint64_t *const slots_ = pool_.ptr + base_;                                                   \
        const std::uint64_t slot_ = ((h) & tag_mask) | (offset);                                           \
        if (filter_at_ != 0) {                                                                             \
            std::uint64_t &filter_word_ = slots_[((h) >> filter_shift_) + filter_at_];                     \
            const std::uint64_t filter_bits_ = VORN_FILTER_BITS((h) >> 32);                                \
            if ((filter_word_ & filter_bits_) != filter_bits_) {                                           \
                filter_word_ |= filter_bits_;                                                              \
                slots_[waiting_end_] = slot_;                                                              \
                if (++waiting_end_ == waiting_full_ && !place_waiting()) return crowded;                   \
                ++size_;                                                                                   \
                return absent;                                                                             \
            }                                                                                              \
            if (waiting_end_ != waiting_at_ && !place_waiting()) return crowded;                           \
        }                                                                                                  \
        std::uint64_t *at_ = slots_ + ((h) >> home_shift_);                                                \
        std::uint64_t seen_ = *at_;                                                                        \
        /* At a load of at most one half, the home itself is most often empty. */                          \
        if (seen_ != empty_slot) {                                                                         \
            std::uint64_t *const end_ = at_ + probe_limit;                                                 \
            do {                                                                                           \
                if (((seen_ ^ slot_) & tag_mask) == 0) {                                                   \
                    const auto holder_ = static_cast<std::uint32_t>(seen_);                                \
                    const std::uint64_t *other_ = (members)[holder_].key_text.words_;                      \
                    if ((words_[2] >> 63) != 0) {                                                          \
                        if (other_[0] == words_[0] && other_[1] == words_[1] && other_[2] == words_[2]) {  \
                            return holder_;                                                                \
                        }                                                                                  \
                    } else if ((other_[2] >> 63) == 0 &&                                                   \
                               Text::compare((members)[holder_].key_text, key) == 0) {                     \
                        return holder_;                                                                    \
                    }                                                                                      \
                }                                                                                          \
                if (++at_ == end_) return crowded;                                                         \
                seen_ = *at_;                                                                              \
            } while (seen_ != empty_slot);                                                                 \
        }                                                                                                  \
        *at_ = slot_;                                                                                      \
        ++size_;                                                                                           \
        return absent;                                                                                     \
    } while (false)

std::uint32_t KeyTable::insert(const Member *members, const Text &key, std::uint32_t offset) {
    std::uint64_t h;
    VORN_KEY_HASH(key, h);
    VORN_TABLE_INSERT(members, key, offset, h);
}

std::uint32_t KeyTable::insert(const Member *members, const Text &key, std::uint32_t offset, std::uint64_t h) {
    VORN_TABLE_INSERT(members, key, offset, h);
}

// The key's filter word while there is a filter, else its home.
std::uint64_t KeyTable::prefetch(const Text &key) const {
    std::uint64_t h;
    VORN_KEY_HASH(key, h);
    if (bits_ != 0) {
        const std::uint64_t *const slots = pool_.ptr + base_;
        __builtin_prefetch(filter_at_ != 0 ? slots + (h >> filter_shift_) + filter_at_ : slots + (h >> home_shift_));
    }
    return h;
}

bool KeyTable::grow() {
    if (bits_ == 0) {
        start(first_bits);
        return true;
    }
    if (bits_ == last_bits) return false;
    if (waiting_end_ != waiting_at_ && !place_waiting()) return false;
    return rehash_into(bits_ + 1);
}

// Slots for `expected` keys at a load of at most one half, more than the first table
// has; an empty table only.
void KeyTable::reserve(std::size_t expected) {
    if (bits_ != 0) return;
    unsigned bits = first_bits;
    while (bits < last_bits && (std::size_t{1} << (bits - 1)) < expected) ++bits;
    start(bits);
}

void KeyTable::start(unsigned bits) {
    base_ = pool_.length;
    pool_.reserve(table_words(bits));
    std::memset(static_cast<void *>(pool_.ptr + base_), 0xff, slot_words(bits) * sizeof(std::uint64_t));
    std::memset(static_cast<void *>(pool_.ptr + base_ + slot_words(bits)), 0, filter_words(bits) * sizeof(std::uint64_t));
    pool_.length = base_ + table_words(bits);
    set_shape(bits);
}

// The places of the filter and the waiting keys, and the shifts that take a hash to
// its home and its filter word; no key waits.
void KeyTable::set_shape(unsigned bits) {
    bits_ = bits;
    home_shift_ = 64 - bits;
    filter_shift_ = home_shift_ + 3;
    grow_at_ = std::uint32_t{1} << (bits - 1);
    filter_at_ = bits > cached_bits ? slot_words(bits) : 0;
    waiting_at_ = slot_words(bits) + filter_words(bits);
    waiting_end_ = waiting_at_;
    waiting_full_ = waiting_at_ + waiting_limit;
}

// The loads of the waiting keys' homes all start first, then each key takes the
// first empty slot from its home on.
bool KeyTable::place_waiting() {
    std::uint64_t *const slots = pool_.ptr + base_;
    const std::uint64_t *const first = slots + waiting_at_;
    const std::uint64_t *const end = slots + waiting_end_;
    const unsigned shift = home_shift_;
    for (const std::uint64_t *waiting = first; waiting != end; ++waiting) {
        __builtin_prefetch(slots + (*waiting >> shift), 1);
    }
    for (const std::uint64_t *waiting = first; waiting != end; ++waiting) {
        const std::uint64_t slot = *waiting;
        VORN_PLACE_SLOT(slots + (slot >> shift), slot, return false);
    }
    waiting_end_ = waiting_at_;
    return true;
}

// The keys among the slots [from, to), read from the last down, into `kept`, with
// `count` their number: every slot is written and only a key counted, so that no
// branch waits on whether a slot is empty (about one in two is).
#define VORN_KEEP_KEYS(from, to, kept, count)                                  \
    do {                                                                       \
        const std::uint64_t *const from_ = (from);                             \
        for (const std::uint64_t *old_ = (to); old_-- != from_;) {             \
            const std::uint64_t slot_ = *old_;                                 \
            (kept)[count] = slot_;                                             \
            (count) += slot_ != empty_slot;                                    \
        }                                                                      \
    } while (false)

// Each kept key into its filter word and the first empty slot from its home on, as
// an insertion would place it; `return false` past the limit.
#define VORN_PLACE_KEPT(kept, count)                                                       \
    do {                                                                                   \
        const std::uint64_t *const kept_end_ = (kept) + (count);                           \
        for (const std::uint64_t *next_ = (kept); next_ != kept_end_; ++next_) {           \
            const std::uint64_t slot_ = *next_;                                            \
            if (filtered) filter[slot_ >> filter_shift] |= VORN_FILTER_BITS(slot_ >> 32);  \
            VORN_PLACE_SLOT(slots + (slot_ >> shift), slot_, return false);                \
        }                                                                                  \
    } while (false)

// Grows the slots where they are, to 2^bits homes. A slot's new home is its old
// one times 2^(bits - bits_) or a little more, so an old slot at p goes to 2p -
// (2 * probe_limit - 2) or above: the old slots are read in blocks from the last
// down, and before a block is placed the new slots (and filter words) its keys can
// reach are made empty, just before they are written, while they stay in the cache
// (they lie above the block, over old slots read already). The first few old
// slots, too low for that, are set aside and placed last.
bool KeyTable::rehash_into(unsigned bits) {
    const std::size_t old_slots = slot_words(bits_);
    const std::size_t new_slots = slot_words(bits);
    pool_.reserve(base_ + table_words(bits) - pool_.length);
    std::uint64_t *const slots = pool_.ptr + base_;
    std::uint64_t *const filter = slots + new_slots;
    const bool filtered = bits > cached_bits;
    const unsigned shift = 64 - bits;
    const unsigned filter_shift = shift + 3;
    constexpr std::size_t reach_below = 2 * probe_limit - 2;
    constexpr std::size_t block = 64;
    // A block [end - block, end) may be placed once its lowest reach lies above it.
    constexpr std::size_t lowest_block_end = reach_below + 2 * block;
    constexpr std::size_t prefetch_blocks = 6;
    std::uint64_t *cleared = slots + new_slots;
    std::uint64_t *filter_cleared = filter + filter_words(bits);
    std::size_t end = old_slots;
    for (; end >= lowest_block_end; end -= block) {
        std::uint64_t *const reach = slots + 2 * (end - block) - reach_below;
        std::memset(static_cast<void *>(reach), 0xff, static_cast<std::size_t>(cleared - reach) * sizeof(std::uint64_t));
        cleared = reach;
        if (filtered) {
            std::uint64_t *const filter_reach = filter + (static_cast<std::size_t>(reach - slots) >> 3);
            std::memset(static_cast<void *>(filter_reach), 0,
                        static_cast<std::size_t>(filter_cleared - filter_reach) * sizeof(std::uint64_t));
            filter_cleared = filter_reach;
        }
        // The old slots five blocks down start loading: the hardware is slow to
        // follow a walk downwards (a third less time at 2^19 homes).
        if (end >= prefetch_blocks * block) {
            const std::uint64_t *const ahead = slots + end - prefetch_blocks * block;
            for (std::size_t line = 0; line < block; line += 8) __builtin_prefetch(ahead + line);
        }
        std::uint64_t kept[block];
        std::size_t count = 0;
        VORN_KEEP_KEYS(slots + end - block, slots + end, kept, count);
        VORN_PLACE_KEPT(kept, count);
    }
    std::uint64_t kept[lowest_block_end];
    std::size_t count = 0;
    VORN_KEEP_KEYS(slots, slots + end, kept, count);
    std::memset(static_cast<void *>(slots), 0xff, static_cast<std::size_t>(cleared - slots) * sizeof(std::uint64_t));
    if (filtered) {
        std::memset(static_cast<void *>(filter), 0, static_cast<std::size_t>(filter_cleared - filter) * sizeof(std::uint64_t));
    }
    VORN_PLACE_KEPT(kept, count);
    pool_.length = base_ + table_words(bits);
    set_shape(bits);
    return true;
}

#undef VORN_PLACE_KEPT
#undef VORN_KEEP_KEYS

void KeyTable::cut_back() {
    // The outermost table gives its storage back as soon as it is done with it, so the
    // slots of a large object are not held while it is sorted or the rest is read.
    if (bits_ != 0) {
        if (base_ == 0) {
            pool_.release();
        } else {
            pool_.length = base_;
        }
    }
    size_ = 0;
    bits_ = 0;
    grow_at_ = 0;
    filter_at_ = 0;
    waiting_at_ = waiting_end_ = waiting_full_ = 0;
}

#undef VORN_TABLE_INSERT
#undef VORN_KEY_HASH
#undef VORN_PLACE_SLOT
#undef VORN_FILTER_BITS
#undef VORN_INLINE_KEY_HASH

}  // namespace vorn::json

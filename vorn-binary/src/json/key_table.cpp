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

// The high and the low half of a 128-bit product folded together: every input bit
// reaches the top bits, which give the tag and the home.
#define VORN_KEY_MIX(a, b)                                                                             \
    (static_cast<std::uint64_t>(static_cast<unsigned __int128>(a) * static_cast<unsigned __int128>(b)) ^ \
     static_cast<std::uint64_t>((static_cast<unsigned __int128>(a) * static_cast<unsigned __int128>(b)) >> 64))

// An inline key's three words (the bytes zero-padded, the size in the last byte):
// the first and last through one 64-bit product, whose high half folded down makes
// every bit of theirs reach the low half too, then the middle word, all mixed by
// one 128-bit product. Two keys hash alike only when the fold of the first product
// and the middle word differ alike, which chosen keys can arrange (they then crowd
// the table) and keys that merely share a prefix or count up do not.
#define VORN_INLINE_KEY_HASH(w0, w1, w2, out)                      \
    do {                                                           \
        const std::uint64_t x_ = ((w0) ^ (w2)) * seed0;            \
        (out) = VORN_KEY_MIX((w1) ^ x_ ^ (x_ >> 32), seed2);       \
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
        h = VORN_KEY_MIX(a ^ seed0, b ^ seed1 ^ h);
    }
    if (at != size) {
        std::uint64_t a, b;
        std::memcpy(&a, bytes + size - 16, 8);
        std::memcpy(&b, bytes + size - 8, 8);
        h = VORN_KEY_MIX(a ^ seed0, b ^ seed1 ^ h);
    }
    return VORN_KEY_MIX(h ^ seed2, seed3);
}

// The two bits a tag sets in its filter word, from bits of the tag below those of
// the word's place as long as the table has at most 2^23 homes.
#define VORN_FILTER_BITS(tag) ((std::uint64_t{1} << ((tag) & 63)) | (std::uint64_t{1} << (((tag) >> 6) & 63)))

// A slot into the first empty slot from its home on, `false` past the limit.
#define VORN_PLACE_SLOT(run, slot, placed)                                 \
    do {                                                                   \
        std::uint32_t i_ = 0;                                              \
        while (i_ < probe_limit && (run)[i_] != empty_slot) ++i_;          \
        (placed) = i_ < probe_limit;                                       \
        if (placed) (run)[i_] = (slot);                                    \
    } while (false)

// Metered code flushes at every call: the hash of an inline key, the filter and the
// probe are written out here; only keys held outside, a full waiting list, a key
// the filter cannot tell while keys wait, and growth call.
std::uint32_t KeyTable::insert(const Member *members, const Text &key, std::uint32_t offset) {
    const std::uint64_t *words = key.words_;
    const std::uint64_t last = words[2];
    const bool key_inline = (last >> 63) != 0;
    std::uint64_t h;
    if (key_inline) {
        VORN_INLINE_KEY_HASH(words[0], words[1], last, h);
    } else {
        h = hash(key);
    }
    if (size_ >= grow_at_ && !grow()) return crowded;
    std::uint64_t *const slots = pool_.ptr + base_;
    const std::uint64_t slot = (h & tag_mask) | offset;
    if (filter_at_ != 0) {
        std::uint64_t &filter_word = slots[filter_at_ + (h >> (home_shift_ + 3))];
        const std::uint64_t tag = h >> 32;
        const std::uint64_t filter_bits = VORN_FILTER_BITS(tag);
        if ((filter_word & filter_bits) != filter_bits) {
            filter_word |= filter_bits;
            slots[waiting_at_ + waiting_] = slot;
            if (++waiting_ == waiting_limit && !place_waiting()) return crowded;
            ++size_;
            return absent;
        }
        if (waiting_ != 0 && !place_waiting()) return crowded;
    }
    std::uint64_t *const run = slots + (h >> home_shift_);
    std::uint32_t i = 0;
    for (;; ++i) {
        const std::uint64_t seen = run[i];
        if (seen == empty_slot) break;
        if (((seen ^ slot) & tag_mask) == 0) {
            const auto holder = static_cast<std::uint32_t>(seen);
            const std::uint64_t *other = members[holder].key_text.words_;
            if (key_inline) {
                if (other[0] == words[0] && other[1] == words[1] && other[2] == last) return holder;
            } else if ((other[2] >> 63) == 0 && Text::compare(members[holder].key_text, key) == 0) {
                return holder;
            }
        }
        if (i + 1 == probe_limit) return crowded;
    }
    run[i] = slot;
    ++size_;
    return absent;
}

bool KeyTable::grow() {
    if (bits_ == 0) {
        start();
        return true;
    }
    if (bits_ == last_bits) return false;
    if (waiting_ != 0 && !place_waiting()) return false;
    return rehash_doubled();
}

void KeyTable::start() {
    base_ = pool_.length;
    waiting_ = 0;
    const unsigned bits = first_bits;
    pool_.reserve(table_words(bits));
    std::memset(static_cast<void *>(pool_.ptr + base_), 0xff, slot_words(bits) * sizeof(std::uint64_t));
    std::memset(static_cast<void *>(pool_.ptr + base_ + slot_words(bits)), 0, filter_words(bits) * sizeof(std::uint64_t));
    pool_.length = base_ + table_words(bits);
    set_shape(bits);
}

void KeyTable::set_shape(unsigned bits) {
    bits_ = bits;
    home_shift_ = 64 - bits;
    grow_at_ = std::uint32_t{1} << (bits - 1);
    filter_at_ = bits > cached_bits ? slot_words(bits) : 0;
    waiting_at_ = slot_words(bits) + filter_words(bits);
}

// The loads of the waiting keys' homes all start first, then each key takes the
// first empty slot from its home on.
bool KeyTable::place_waiting() {
    std::uint64_t *const slots = pool_.ptr + base_;
    const std::uint64_t *const waiting = slots + waiting_at_;
    const unsigned shift = 64 - bits_;
    for (std::uint32_t k = 0; k < waiting_; ++k) __builtin_prefetch(slots + (waiting[k] >> shift), 1);
    for (std::uint32_t k = 0; k < waiting_; ++k) {
        bool placed;
        VORN_PLACE_SLOT(slots + (waiting[k] >> shift), waiting[k], placed);
        if (!placed) return false;
    }
    waiting_ = 0;
    return true;
}

// Doubles the slots where they are. A slot's new home is twice its old one or one
// more, so its new slot lies above its old one once the old one is past the first
// 2 * probe_limit - 1: the old slots are read from the last down, each emptied as it
// is read, and placed anew (in the new filter too, which lies above the new slots);
// the first few are set aside and placed last.
bool KeyTable::rehash_doubled() {
    const unsigned bits = bits_ + 1;
    const std::size_t old_slots = slot_words(bits_);
    const std::size_t new_slots = slot_words(bits);
    pool_.reserve(base_ + table_words(bits) - pool_.length);
    std::uint64_t *const slots = pool_.ptr + base_;
    std::uint64_t *const filter = slots + new_slots;
    const bool filtered = bits > cached_bits;
    std::memset(static_cast<void *>(slots + old_slots), 0xff, (new_slots - old_slots) * sizeof(std::uint64_t));
    if (filtered) std::memset(static_cast<void *>(filter), 0, filter_words(bits) * sizeof(std::uint64_t));
    constexpr std::size_t set_aside = 2 * probe_limit - 1;
    std::uint64_t first[set_aside];
    std::memcpy(first, slots, sizeof first);
    std::memset(static_cast<void *>(slots), 0xff, sizeof first);
    const unsigned shift = 64 - bits;
    const unsigned filter_shift = shift + 3;
    for (std::size_t k = old_slots; k-- > 0;) {
        const std::uint64_t slot = k >= set_aside ? slots[k] : first[k];
        if (slot == empty_slot) continue;
        if (k >= set_aside) slots[k] = empty_slot;
        if (filtered) filter[slot >> filter_shift] |= VORN_FILTER_BITS(slot >> 32);
        bool placed;
        VORN_PLACE_SLOT(slots + (slot >> shift), slot, placed);
        if (!placed) return false;
    }
    pool_.length = base_ + table_words(bits);
    set_shape(bits);
    return true;
}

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
    waiting_ = 0;
    bits_ = 0;
    grow_at_ = 0;
    filter_at_ = 0;
}

#undef VORN_PLACE_SLOT
#undef VORN_FILTER_BITS
#undef VORN_INLINE_KEY_HASH
#undef VORN_KEY_MIX

}  // namespace vorn::json

// The hash table of a large object's keys; see key_table.hpp. Three lists, one after
// the other in the pool:
// - a filter, one word per eight homes, in which each key sets two bits of one word
//   (both chosen by its tag): a key whose bits are not both set is new, which answers
//   most keys from a list small enough to stay in the caches;
// - the slots, one word each, the key's tag (the top half of its hash) above the
//   member's offset, or all ones when empty; a key's home is the top `bits_` bits of
//   its tag, so the table doubles from the tags alone, without a key read again, and
//   a run of slots never wraps: `probe_limit` slots follow the last home;
// - the new keys that the filter let through and that are not in the slots yet.
// Those go in together, when the list is full or the filter cannot tell: their slots'
// loads all start before the first is placed, so that a key costs a fraction of a
// load from memory rather than a whole one, while every key is still known the
// moment it is read.
#include "json/key_table.hpp"

#include <cstring>

#include "runtime/alloc.hpp"

namespace vorn::json {

namespace {

constexpr unsigned first_bits = 6;

// Fixed odd constants (the digits of pi), so that the same key hashes the same in
// every process: the cost of a text must not depend on the run.
constexpr std::uint64_t seed0 = 0x243f6a8885a308d3;
constexpr std::uint64_t seed1 = 0x13198a2e03707344;
constexpr std::uint64_t seed2 = 0xa4093822299f31d1;
constexpr std::uint64_t seed3 = 0x082efa98ec4e6c89;

}  // namespace

// The high and the low half of a 128-bit product folded together: every input bit
// reaches the top bits, which give the tag and the home.
#define VORN_KEY_MIX(a, b)                                                                             \
    (static_cast<std::uint64_t>(static_cast<unsigned __int128>(a) * static_cast<unsigned __int128>(b)) ^ \
     static_cast<std::uint64_t>((static_cast<unsigned __int128>(a) * static_cast<unsigned __int128>(b)) >> 64))

// An inline key is its three words (the bytes zero-padded, the size in the last
// byte); a key held outside, always longer than an inline one, is taken 16 bytes at
// a time, the last 16 overlapping the others when the size is not a multiple.
std::uint64_t KeyTable::hash(const Text &key) {
    const std::uint64_t *words = key.words_;
    if ((words[2] >> 63) != 0) {
        const std::uint64_t h = VORN_KEY_MIX(words[0] ^ seed0, words[1] ^ seed1);
        return VORN_KEY_MIX(h ^ words[2], seed2);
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

namespace {

constexpr std::uint64_t empty_slot = ~std::uint64_t{0};

// The pool words of the filter, the slots and the new keys of 2^bits homes.
inline std::size_t filter_words(unsigned bits) { return std::size_t{1} << (bits - 3); }
inline std::size_t slot_words(unsigned bits) { return (std::size_t{1} << bits) + KeyTable::probe_limit; }
inline std::size_t table_words(unsigned bits) { return filter_words(bits) + slot_words(bits) + KeyTable::waiting_limit; }

}  // namespace

// The filter word of a tag, and the two bits it sets there, from bits of the tag
// below those of the word's place as long as the table has at most 2^23 homes.
#define VORN_FILTER_WORD(tag, bits) ((tag) >> (35 - (bits)))
#define VORN_FILTER_BITS(tag) ((std::uint64_t{1} << ((tag) & 63)) | (std::uint64_t{1} << (((tag) >> 6) & 63)))

// A tag into the first empty slot from its home on, `false` past the limit.
#define VORN_PLACE_SLOT(run, slot, placed)                                 \
    do {                                                                   \
        std::uint32_t i_ = 0;                                              \
        while (i_ < probe_limit && (run)[i_] != empty_slot) ++i_;          \
        (placed) = i_ < probe_limit;                                       \
        if (placed) (run)[i_] = (slot);                                    \
    } while (false)

// A key the filter says is new waits with the others; any other is looked for in the
// slots, once those waiting are in. Metered code flushes at every call: the hash of
// an inline key, the filter and the common prefix of two inline keys are written out
// here; only keys held outside call.
std::uint32_t KeyTable::insert(const Member *members, const Text &key, std::uint32_t offset) {
    const std::uint64_t *words = key.words_;
    const bool key_inline = (words[2] >> 63) != 0;
    std::uint64_t h;
    if (key_inline) {
        const std::uint64_t first = VORN_KEY_MIX(words[0] ^ seed0, words[1] ^ seed1);
        h = VORN_KEY_MIX(first ^ words[2], seed2);
    } else {
        h = hash(key);
    }
    if (size_ == 0) {
        start();
        set_common_prefix(key_inline ? ((words[2] >> 56) & 0x7f) : words[2]);
    } else if (size_ >= std::uint32_t{1} << (bits_ - 1)) {
        if (!grow()) return crowded;
    }
    const std::uint64_t tag = h >> 32;
    std::uint64_t *const filter = pool_.ptr + base_;
    std::uint64_t &filter_word = filter[VORN_FILTER_WORD(tag, bits_)];
    const std::uint64_t filter_bits = VORN_FILTER_BITS(tag);
    const std::uint64_t slot = tag << 32 | offset;
    if ((filter_word & filter_bits) != filter_bits) {
        filter_word |= filter_bits;
        std::uint64_t *const waiting = filter + filter_words(bits_) + slot_words(bits_);
        waiting[waiting_++] = slot;
        if (waiting_ == waiting_limit && !place_waiting()) return crowded;
    } else {
        if (!place_waiting()) return crowded;
        std::uint64_t *const run = filter + filter_words(bits_) + (tag >> (32 - bits_));
        std::uint32_t i = 0;
        for (; i < probe_limit; ++i) {
            const std::uint64_t seen = run[i];
            if (seen == empty_slot) break;
            if ((seen >> 32) != tag) continue;
            const auto holder = static_cast<std::uint32_t>(seen);
            const std::uint64_t *other = members[holder].key_text.words_;
            if (key_inline && (other[2] >> 63) != 0) {
                if (other[0] == words[0] && other[1] == words[1] && other[2] == words[2]) return holder;
            } else if (Text::compare(members[holder].key_text, key) == 0) {
                return holder;
            }
        }
        if (i == probe_limit) return crowded;
        run[i] = slot;
    }
    ++size_;
    // The common prefix with member 0's key: while both are inline, one masked test
    // of their words tells that it still holds, which it does but for a few keys.
    if (common_ != 0) {
        const std::uint64_t *f = members[0].key_text.words_;
        const bool kept = key_inline && (f[2] >> 63) != 0 && ((words[2] >> 56) & 0x7f) >= common_ &&
                          (((words[0] ^ f[0]) & common_masks_[0]) | ((words[1] ^ f[1]) & common_masks_[1]) |
                           ((words[2] ^ f[2]) & common_masks_[2])) == 0;
        if (!kept) shorten_common_prefix(members[0].key_text, key);
    }
    return absent;
}

// Two inline keys from their words (the padding is zero, so a difference past the
// shorter key's end only says where it ends), other keys byte by byte.
void KeyTable::shorten_common_prefix(const Text &first_key, const Text &key) {
    const std::uint64_t *words = key.words_;
    const std::uint64_t *f = first_key.words_;
    const bool key_inline = (words[2] >> 63) != 0;
    std::size_t along;
    if (key_inline && (f[2] >> 63) != 0) {
        constexpr std::uint64_t bytes_mask = (std::uint64_t{1} << 56) - 1;
        std::uint64_t x = words[0] ^ f[0];
        std::size_t from = 0;
        if (x == 0) {
            x = words[1] ^ f[1];
            from = 8;
            if (x == 0) {
                x = (words[2] ^ f[2]) & bytes_mask;
                from = 16;
            }
        }
        along = x == 0 ? 23 : from + static_cast<std::size_t>(__builtin_ctzll(x)) / 8;
        const std::size_t size = (words[2] >> 56) & 0x7f;
        if (size < along) along = size;
    } else {
        const char *a = key_inline ? reinterpret_cast<const char *>(words) : reinterpret_cast<const char *>(words[1]);
        const char *b = (f[2] >> 63) != 0 ? reinterpret_cast<const char *>(f) : reinterpret_cast<const char *>(f[1]);
        const std::size_t size = key_inline ? ((words[2] >> 56) & 0x7f) : words[2];
        const std::size_t reach = size < common_ ? size : common_;
        along = 0;
        while (along < reach && a[along] == b[along]) ++along;
    }
    if (along < common_) set_common_prefix(along);
}

// The masks keep the bytes of an inline key's words that lie within the prefix.
void KeyTable::set_common_prefix(std::size_t common) {
    common_ = common;
    for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t from = 8 * k;
        common_masks_[k] = common >= from + 8 ? ~std::uint64_t{0}
                           : common <= from  ? 0
                                             : (std::uint64_t{1} << (8 * (common - from))) - 1;
    }
}

void KeyTable::start() {
    base_ = pool_.length;
    bits_ = first_bits;
    const std::size_t count = table_words(first_bits);
    pool_.reserve(count);
    std::memset(static_cast<void *>(pool_.ptr + base_), 0, filter_words(first_bits) * sizeof(std::uint64_t));
    std::memset(static_cast<void *>(pool_.ptr + base_ + filter_words(first_bits)), 0xff,
                slot_words(first_bits) * sizeof(std::uint64_t));
    pool_.length = base_ + count;
    waiting_ = 0;
}

// The loads of the waiting keys' homes all start first, then each key takes the
// first empty slot from its home on.
bool KeyTable::place_waiting() {
    std::uint64_t *const slots = pool_.ptr + base_ + filter_words(bits_);
    const std::uint64_t *const waiting = slots + slot_words(bits_);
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

// The new table goes above the old one in the pool: every slot at its new home (the
// old slots, read in order, come in order of their new homes too) and its filter
// bits set; then it moves down to where the old one was.
bool KeyTable::grow() {
    if (!place_waiting()) return false;
    const unsigned bits = bits_ + 1;
    // Past 2^23 homes the filter's bits would share tag bits with its word's place:
    // an object of over four million keys goes on in the trie.
    if (bits > 23) return false;
    const std::size_t old_words = table_words(bits_);
    const std::size_t count = table_words(bits);
    pool_.reserve(count);
    const std::uint64_t *const old_slots = pool_.ptr + base_ + filter_words(bits_);
    std::uint64_t *const filter = pool_.ptr + base_ + old_words;
    std::uint64_t *const slots = filter + filter_words(bits);
    std::memset(static_cast<void *>(filter), 0, filter_words(bits) * sizeof(std::uint64_t));
    std::memset(static_cast<void *>(slots), 0xff, slot_words(bits) * sizeof(std::uint64_t));
    for (std::size_t k = 0; k < slot_words(bits_); ++k) {
        const std::uint64_t slot = old_slots[k];
        if (slot == empty_slot) continue;
        const std::uint64_t tag = slot >> 32;
        filter[VORN_FILTER_WORD(tag, bits)] |= VORN_FILTER_BITS(tag);
        bool placed;
        VORN_PLACE_SLOT(slots + (tag >> (32 - bits)), slot, placed);
        if (!placed) return false;
    }
    std::memmove(static_cast<void *>(pool_.ptr + base_), static_cast<const void *>(filter),
                 (count - waiting_limit) * sizeof(std::uint64_t));
    pool_.length = base_ + count;
    bits_ = bits;
    return true;
}

void KeyTable::cut_back() {
    // The outermost table gives its storage back as soon as it is done with it, so the
    // slots of a large object are not held while it is sorted or the rest is read.
    if (size_ != 0 || bits_ != 0) {
        if (base_ == 0) {
            pool_.release();
        } else {
            pool_.length = base_;
        }
    }
    size_ = 0;
    waiting_ = 0;
    bits_ = 0;
    common_ = 0;
}

#undef VORN_PLACE_SLOT
#undef VORN_FILTER_BITS
#undef VORN_FILTER_WORD
#undef VORN_KEY_MIX

}  // namespace vorn::json

// The close-time sort of an object's members; see key_sort.hpp. Metered code flushes
// at every call, inlined or not, so every pass over the keys is one loop that calls
// nothing for inline keys (the usual case): the passes are function templates called
// once each, their variants chosen once per sort, and the loops walk by pointer.
//
// A range of members (the object, or a group of its keys that agree on eight bytes
// more) is sorted in four steps:
//   1. the prefix its keys share, from a few of them, checked against every key as
//      its window is read (a key that disagrees sends the range through an exact
//      pass and a second reading);
//   2. the windows: eight bytes after the prefix, first byte on top, zero past the
//      key's end, and how many bytes the key has from there (31 for any more);
//   3. the sort keys: the window's bits from the lowest that differs among the keys,
//      packed seven or fewer bits per byte when no byte differs above them, then the
//      bytes left, then the member's offset, each field only as wide as it must be;
//      with the counts of the first digit;
//      for the object's members (prefix within the inline words, one-word keys,
//      the sampled keys inline), steps 2 and 3 are one pass, with the plan drawn from
//      the sampled keys and kept only if the whole reading agrees with it (else the
//      steps run as above);
//   4. radix passes of up to 12 bits over the bits that differ, each counting the
//      next digit; a digit the same for every key is skipped. Keys that agree on
//      their windows and all go on past them are then sorted as a group from eight
//      bytes further on. The members are copied out last, a few loads ahead.
#include "json/key_sort.hpp"

#include <cstring>

#include "runtime/list.hpp"

namespace vorn::json {

namespace {

// The three words of a member's key: the bytes of an inline key, or capacity,
// pointer and size of one held outside.
#define VORN_KEY_WORDS(member) reinterpret_cast<const std::uint64_t *>(&(member).key_text)

// Ranges this short are sorted by insertion.
constexpr std::uint32_t few = 16;
// The widest digit: 4096 counts and places per pass.
constexpr unsigned widest_digit = 12;
// How many bytes past the window a sort key tells apart: any more are all "long".
constexpr std::uint64_t longest_rest = 31;
// Keys with this many bytes from the window's start or more go on past it.
constexpr std::uint64_t past_window = 9;
// A copy of members in key order loads them into the core's second-level cache this
// far ahead, then into the first level a few members before their copy: that keeps
// more loads in flight (the members of a large object lie far apart, and a load of
// one misses every cache).
constexpr std::size_t far_ahead = 32;
constexpr std::size_t near_ahead = 8;
// How far the lists that a copy reads ahead in run on past their entries.
constexpr std::size_t padding = far_ahead;
constexpr std::uint64_t tag_clear = (std::uint64_t{1} << 56) - 1;

struct KeyBytes {
    const unsigned char *bytes;
    std::size_t size;
};

KeyBytes bytes_of(const Member &member) {
    const std::uint64_t *words = VORN_KEY_WORDS(member);
    if ((words[2] >> 63) != 0) return {reinterpret_cast<const unsigned char *>(words), (words[2] >> 56) & 0x7f};
    return {reinterpret_cast<const unsigned char *>(words[1]), words[2]};
}

// The first byte from `from` on where the keys differ, or the shorter one's size.
std::size_t agree_until(KeyBytes a, KeyBytes b, std::size_t from) {
    const std::size_t common = a.size < b.size ? a.size : b.size;
    std::size_t at = from;
    for (; at + 8 <= common; at += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a.bytes + at, 8);
        std::memcpy(&y, b.bytes + at, 8);
        if (x != y) return at + static_cast<std::size_t>(__builtin_ctzll(x ^ y)) / 8;
    }
    for (; at < common; ++at) {
        if (a.bytes[at] != b.bytes[at]) return at;
    }
    return common;
}

// Eight bytes of a key from `depth` on, the first on top, zero past its end.
std::uint64_t window_at(KeyBytes key, std::size_t depth) {
    if (depth >= key.size) return 0;
    const std::size_t left = key.size - depth;
    std::uint64_t little = 0;
    std::memcpy(&little, key.bytes + depth, left < 8 ? left : 8);
    return __builtin_bswap64(little);
}

unsigned bit_length(std::uint64_t value) { return value == 0 ? 0 : 64 - static_cast<unsigned>(__builtin_clzll(value)); }

// A group of keys still to sort: order[low, high), sharing their first `depth` bytes.
struct Pending {
    std::uint32_t low;
    std::uint32_t high;
    std::uint64_t depth;
};

// A sort key with the member's offset beside it, when the two do not fit one word.
struct Wide {
    std::uint64_t key;
    std::uint64_t member;
};


// What a range's windows are read with: where they start, and a key of the range with
// the words and masks that check the others share its prefix.
struct Prefix {
    std::size_t depth;         // the windows' first byte: the size of the shared prefix
    std::size_t known;         // the keys are known to agree before this byte
    KeyBytes reference;
    std::uint64_t word0, word1;  // the reference's first 16 bytes
    std::uint64_t mask0, mask1;  // the bytes of those words that lie within the prefix
    std::uint64_t keep;          // clears an inline key's tag byte from a window that reaches it
    std::uint64_t tag_and_depth;  // an inline key's tag byte less this is its size past the prefix
    std::uint64_t first_window;
    // The reference's tag byte (on top; 0 when held outside) and bytes left, which keys
    // of its size share.
    std::uint64_t tag;
    std::uint64_t rest;
};

Prefix prefix_of(KeyBytes reference, std::size_t depth, std::size_t known) {
    Prefix prefix{};
    prefix.depth = depth;
    prefix.known = known;
    prefix.reference = reference;
    // An inline key's words hold 24 bytes and an outside key has at least 24.
    std::memcpy(&prefix.word0, reference.bytes, 8);
    std::memcpy(&prefix.word1, reference.bytes + 8, 8);
    prefix.mask0 = depth >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * depth)) - 1;
    prefix.mask1 = depth >= 16 ? ~std::uint64_t{0} : depth <= 8 ? 0 : (std::uint64_t{1} << (8 * (depth - 8))) - 1;
    prefix.keep = depth == 16 ? tag_clear : ~std::uint64_t{0};
    prefix.tag_and_depth = 0x80 + depth;
    prefix.first_window = window_at(reference, depth);
    prefix.tag = reference.size <= Text::inline_capacity ? (0x80 | std::uint64_t{reference.size}) << 56 : 0;
    prefix.rest = reference.size - depth < longest_rest ? reference.size - depth : longest_rest;
    return prefix;
}

// The window and bytes left of any key, the way every key but an inline one near the
// prefix is read; whether the key disagrees with the reference before the window.
std::uint64_t read_any_window(const std::uint64_t *words, const Prefix &prefix, std::uint64_t &window,
                              std::uint64_t &rest) {
    const bool inline_key = (words[2] >> 63) != 0;
    const KeyBytes key = inline_key ? KeyBytes{reinterpret_cast<const unsigned char *>(words), (words[2] >> 56) & 0x7f}
                                    : KeyBytes{reinterpret_cast<const unsigned char *>(words[1]), words[2]};
    window = window_at(key, prefix.depth);
    if (key.size < prefix.depth) {
        rest = ~std::uint64_t{0};
        return 1;
    }
    rest = key.size - prefix.depth < longest_rest ? key.size - prefix.depth : longest_rest;
    return agree_until(key, prefix.reference, prefix.known) < prefix.depth ? 1 : 0;
}

// What reading the windows saw: the bits where some window differs from the first,
// the bytes left or-ed and and-ed together, and whether some key broke the prefix.
struct Seen {
    std::uint64_t differ;
    std::uint64_t rest_or;
    std::uint64_t rest_and;
    std::uint64_t wrong;
};

// How the sort keys are made from the windows and sorted.
struct Plan {
    // Packing k bits of each byte, for windows that differ only in each byte's k lowest
    // bits: 0 none, 1 for k up to 4 (the moved bits fall outside each step's mask),
    // 2 for k from 5 to 7 (the moved bits are cleared where they were). The bits kept,
    // then three steps that each join neighbouring groups.
    int packing;
    unsigned kept_bits;  // k when packing
    std::uint64_t lanes, pairs, quads, octets;
    std::uint64_t moved1, moved2, moved3;
    // Shift amounts are 64-bit: the loops would widen 32-bit ones at every use.
    std::uint64_t step1, step2, step3;
    std::uint64_t low;          // the lowest bit of the (packed) windows that differs
    std::uint64_t up;           // where the window's bits go in the sort key
    std::uint64_t index_bits;   // the member's offset, in the lowest bits (none in a Wide key)
    unsigned rest_bits;         // the bytes left, above the offset, when they differ
    bool with_rest;
    bool wide;
    unsigned sort_bits;    // the bits from `index_bits` on that the digits cover
    unsigned width;
    unsigned digits;
};

// The three steps of a packing, for k bits of each byte.
#define VORN_PACK_BYTES(bits, packing)                                                   \
    do {                                                                                  \
        (bits) &= lanes;                                                                  \
        if constexpr ((packing) == 1) {                                                   \
            (bits) = ((bits) | ((bits) >> step1)) & pairs;                                \
            (bits) = ((bits) | ((bits) >> step2)) & quads;                                \
            (bits) = ((bits) | ((bits) >> step3)) & octets;                               \
        } else {                                                                          \
            std::uint64_t moving = (bits) & moved1;                                       \
            (bits) = ((bits) ^ moving) | (moving >> step1);                               \
            moving = (bits) & moved2;                                                     \
            (bits) = ((bits) ^ moving) | (moving >> step2);                               \
            moving = (bits) & moved3;                                                     \
            (bits) = ((bits) ^ moving) | (moving >> step3);                               \
        }                                                                                 \
    } while (false)

// A plan's masks and shifts for packing the k lowest bits of each byte (1 to 7).
constexpr Plan packing_for(unsigned k) {
    Plan plan{};
    const std::uint64_t low_k = (std::uint64_t{1} << k) - 1;
    const std::uint64_t low_2k = (std::uint64_t{1} << (2 * k)) - 1, low_4k = (std::uint64_t{1} << (4 * k)) - 1;
    plan.packing = k <= 4 ? 1 : 2;
    plan.kept_bits = k;
    plan.lanes = 0x0101010101010101 * low_k;
    plan.pairs = 0x0001000100010001 * low_2k;
    plan.quads = 0x0000000100000001 * low_4k;
    plan.octets = (std::uint64_t{1} << (8 * k)) - 1;
    plan.moved1 = 0x0100010001000100 * low_k;
    plan.moved2 = 0x0001000000010000 * low_2k;
    plan.moved3 = low_4k << 32;
    plan.step1 = 8 - k;
    plan.step2 = 16 - 2 * k;
    plan.step3 = 32 - 4 * k;
    return plan;
}

template <int Packing>
std::uint64_t pack_bytes(std::uint64_t bits, const Plan &plan) {
    const std::uint64_t lanes = plan.lanes, pairs = plan.pairs, quads = plan.quads, octets = plan.octets;
    const std::uint64_t moved1 = plan.moved1, moved2 = plan.moved2, moved3 = plan.moved3;
    const std::uint64_t step1 = plan.step1, step2 = plan.step2, step3 = plan.step3;
    VORN_PACK_BYTES(bits, Packing);
    return bits;
}

// Step 2. `Mode` 0: the prefix ends within the first word, 1: within the second,
// 2: further on (every key read the slow way). `Top`: the members in place, else
// through their offsets. `Rests`: the bytes left are kept; else the keys are taken
// to have the reference's size, and only whether they do is seen (in `rest_or` and
// `rest_and`, which differ when a size does). `Kept` 0 to 7: step 3 as well, with
// the plan made from a sample of the keys, packing `Kept` bits of each byte (0: none):
// each window is made into its sort key (the bytes left put in it with `Rests`) in
// `windows`, and the first digit is counted; the keys hold only if what the reading
// saw is what the plan was made from. The packing's masks and shifts are constants
// here, and every key is read as an inline one (the sampled keys all are; one held
// outside has a tag byte that no inline key has, which spoils the check): the loop
// calls nothing and has registers enough then.
template <int Mode, bool Top, bool Rests, int Kept = -1>
Seen read_windows(const Member *members, const std::uint32_t *offsets, std::uint32_t count, const Prefix &prefix,
                  std::uint64_t *windows, std::uint8_t *rests, const Plan *plan = nullptr,
                  std::uint32_t *counts = nullptr) {
    constexpr bool keys = Kept >= 0;
    constexpr Plan packing = packing_for(Kept > 0 ? Kept : 1);
    constexpr std::uint64_t lanes = packing.lanes, pairs = packing.pairs, quads = packing.quads, octets = packing.octets;
    constexpr std::uint64_t moved1 = packing.moved1, moved2 = packing.moved2, moved3 = packing.moved3;
    constexpr std::uint64_t step1 = packing.step1, step2 = packing.step2, step3 = packing.step3;
    std::uint64_t low = 0, up = 0, index_bits = 0, digit_mask = 0;
    if constexpr (keys) {
        low = plan->low, up = plan->up, index_bits = plan->index_bits;
        digit_mask = (std::uint64_t{1} << plan->width) - 1;
    }
    std::uint64_t index = 0;
    const std::size_t depth = prefix.depth;
    const std::uint64_t word0 = prefix.word0, word1 = prefix.word1, mask0 = prefix.mask0, mask1 = prefix.mask1;
    const std::uint64_t keep = prefix.keep, tag_and_depth = prefix.tag_and_depth, first_window = prefix.first_window;
    const std::uint64_t reference_tag = prefix.tag, reference_rest = prefix.rest;
    std::uint64_t differ = 0, rest_or = 0, rest_and = ~std::uint64_t{0}, wrong = 0, sizes = 0;
    const Member *member = members;
    const std::uint32_t *offset = offsets;
    std::uint8_t *rest_at = rests;
    for (std::uint64_t *window_at = windows, *end = windows + count; window_at != end; ++window_at) {
        const std::uint64_t *words;
        if constexpr (Top) {
            words = VORN_KEY_WORDS(*member);
            ++member;
        } else {
            words = VORN_KEY_WORDS(members[*offset]);
            ++offset;
        }
        std::uint64_t window, rest;
        if constexpr (Mode == 2) {
            wrong |= read_any_window(words, prefix, window, rest);
        } else {
            const std::uint64_t tag = words[2];
            if (keys || static_cast<std::int64_t>(tag) < 0) {
                // Inline: the size from the tag byte (wrapping round when the key is
                // shorter than the prefix, which the or of the rests then shows).
                if constexpr (Rests) {
                    rest = (tag >> 56) - tag_and_depth;
                } else {
                    sizes |= tag ^ reference_tag;
                }
                if constexpr (Mode == 0) {
                    wrong |= (words[0] ^ word0) & mask0;
                } else {
                    wrong |= (words[0] ^ word0) | ((words[1] ^ word1) & mask1);
                }
                std::uint64_t little;
                std::memcpy(&little, reinterpret_cast<const unsigned char *>(words) + depth, 8);
                if constexpr (Mode == 1) little &= keep;
                window = __builtin_bswap64(little);
            } else {
                wrong |= read_any_window(words, prefix, window, rest);
                if constexpr (!Rests) sizes |= (rest ^ reference_rest) << 56;
            }
        }
        differ |= window ^ first_window;
        if constexpr (Rests) {
            rest_or |= rest;
            rest_and &= rest;
        } else if constexpr (Mode == 2) {
            sizes |= (rest ^ reference_rest) << 56;
        }
        if constexpr (keys) {
            // As make_keys does. A rest too large for its bits spoils only keys that
            // the check of the rests then throws away.
            std::uint64_t bits = window;
            if constexpr (Kept > 0) VORN_PACK_BYTES(bits, Kept <= 4 ? 1 : 2);
            std::uint64_t key = (bits >> low) << up;
            if constexpr (Rests) key |= (rest & 0xff) << index_bits;
            key |= index;
            ++index;
            *window_at = key;
            ++counts[(key >> index_bits) & digit_mask];
        } else {
            *window_at = window;
            if constexpr (Rests) *rest_at++ = static_cast<std::uint8_t>(rest);
        }
    }
    if constexpr (!Rests) {
        const bool one_size = (sizes >> 56) == 0;
        rest_or = one_size ? reference_rest : 1;
        rest_and = one_size ? reference_rest : 0;
    }
    return Seen{differ, rest_or, rest_and, wrong};
}

Seen read_windows(const Member *members, const std::uint32_t *offsets, std::uint32_t count, const Prefix &prefix,
                  std::uint64_t *windows, std::uint8_t *rests) {
    const int mode = prefix.depth <= 8 ? 0 : prefix.depth <= 16 ? 1 : 2;
#define VORN_READ_WINDOWS(mode, top, rests_kept)                                                          \
    if (rests_kept) return read_windows<mode, top, true>(members, offsets, count, prefix, windows, rests); \
    return read_windows<mode, top, false>(members, offsets, count, prefix, windows, rests)
    const bool kept = rests != nullptr;
    if (offsets == nullptr) {
        if (mode == 0) { VORN_READ_WINDOWS(0, true, kept); }
        if (mode == 1) { VORN_READ_WINDOWS(1, true, kept); }
        VORN_READ_WINDOWS(2, true, kept);
    }
    if (mode == 0) { VORN_READ_WINDOWS(0, false, kept); }
    if (mode == 1) { VORN_READ_WINDOWS(1, false, kept); }
    VORN_READ_WINDOWS(2, false, kept);
#undef VORN_READ_WINDOWS
}

unsigned passes_for(unsigned bits, unsigned widest) { return (bits + widest - 1) / widest; }

Plan plan_for(const Seen &seen, std::uint32_t count) {
    Plan plan{};
    const unsigned widest = bit_length(count) < 8 ? 8 : bit_length(count) > widest_digit ? widest_digit : bit_length(count);
    std::uint64_t folded = seen.differ | (seen.differ >> 32);
    folded |= folded >> 16;
    folded |= folded >> 8;
    const unsigned k = bit_length(folded & 0xff);
    std::uint64_t differ = seen.differ;
    const auto span_of = [](std::uint64_t bits) {
        return bits == 0 ? 0u : bit_length(bits) - static_cast<unsigned>(__builtin_ctzll(bits));
    };
    plan.rest_bits = seen.rest_or != seen.rest_and ? bit_length(seen.rest_or) : 0;
    plan.index_bits = bit_length(count - 1);
    if (k != 0 && k < 8) {
        const Plan packing_plan = packing_for(k);
        plan.lanes = packing_plan.lanes;
        plan.pairs = packing_plan.pairs;
        plan.quads = packing_plan.quads;
        plan.octets = packing_plan.octets;
        plan.moved1 = packing_plan.moved1;
        plan.moved2 = packing_plan.moved2;
        plan.moved3 = packing_plan.moved3;
        plan.step1 = packing_plan.step1;
        plan.step2 = packing_plan.step2;
        plan.step3 = packing_plan.step3;
        const int packing = packing_plan.packing;
        const std::uint64_t packed = packing == 1 ? pack_bytes<1>(differ, plan) : pack_bytes<2>(differ, plan);
        const unsigned fixed = plan.rest_bits + static_cast<unsigned>(plan.index_bits);
        const bool fits_packed = span_of(packed) + fixed <= 64;
        const bool fits_plain = span_of(differ) + fixed <= 64;
        if ((fits_packed && !fits_plain) ||
            (fits_packed == fits_plain &&
             passes_for(span_of(packed) + plan.rest_bits, widest) < passes_for(span_of(differ) + plan.rest_bits, widest))) {
            plan.packing = packing;
            plan.kept_bits = k;
            differ = packed;
        }
    }
    const unsigned span = span_of(differ);
    plan.low = differ == 0 ? 0 : static_cast<unsigned>(__builtin_ctzll(differ));
    plan.wide = span + plan.rest_bits + static_cast<unsigned>(plan.index_bits) > 64;
    if (plan.wide) {
        plan.index_bits = 0;
        // No room for the bytes left beside a window that differs in every bit: keys
        // with equal windows are then put in order by them afterwards.
        if (span + plan.rest_bits > 64) plan.rest_bits = 0;
    }
    plan.with_rest = plan.rest_bits != 0;
    plan.up = plan.index_bits + plan.rest_bits;
    plan.sort_bits = span + plan.rest_bits;
    plan.digits = passes_for(plan.sort_bits, widest);
    plan.width = plan.digits == 0 ? 1 : (plan.sort_bits + plan.digits - 1) / plan.digits;
    return plan;
}

// Steps 2 and 3 in one reading of the object's members, with a plan made before it
// (one-word keys, a prefix within the inline words, inline keys sampled): the sort
// keys to `keys`, the first digit's counts to `counts`.
Seen read_keys(const Member *members, std::uint32_t count, const Prefix &prefix, const Plan &plan, std::uint64_t *keys,
               std::uint32_t *counts) {
    const bool first_word = prefix.depth <= 8;
    const unsigned kept = plan.packing == 0 ? 0 : plan.kept_bits;
#define VORN_READ_KEYS(kept_bits)                                                                                   \
    if (first_word && plan.with_rest)                                                                              \
        return read_windows<0, true, true, kept_bits>(members, nullptr, count, prefix, keys, nullptr, &plan, counts);  \
    if (first_word)                                                                                                \
        return read_windows<0, true, false, kept_bits>(members, nullptr, count, prefix, keys, nullptr, &plan, counts); \
    if (plan.with_rest)                                                                                            \
        return read_windows<1, true, true, kept_bits>(members, nullptr, count, prefix, keys, nullptr, &plan, counts);  \
    return read_windows<1, true, false, kept_bits>(members, nullptr, count, prefix, keys, nullptr, &plan, counts)
    switch (kept) {
    case 1: VORN_READ_KEYS(1);
    case 2: VORN_READ_KEYS(2);
    case 3: VORN_READ_KEYS(3);
    case 4: VORN_READ_KEYS(4);
    case 5: VORN_READ_KEYS(5);
    case 6: VORN_READ_KEYS(6);
    case 7: VORN_READ_KEYS(7);
    default: VORN_READ_KEYS(0);
    }
#undef VORN_READ_KEYS
}

// Step 3, with the counts of the first digit.
template <typename E, int Packing, bool WithRest>
void make_keys(const std::uint64_t *windows, const std::uint8_t *rests, E *keys, std::uint32_t count, const Plan &plan,
               std::uint32_t *counts) {
    const std::uint64_t lanes = plan.lanes, pairs = plan.pairs, quads = plan.quads, octets = plan.octets;
    const std::uint64_t moved1 = plan.moved1, moved2 = plan.moved2, moved3 = plan.moved3;
    const std::uint64_t step1 = plan.step1, step2 = plan.step2, step3 = plan.step3;
    const std::uint64_t low = plan.low, up = plan.up, index_bits = plan.index_bits;
    const std::uint64_t mask = (std::uint64_t{1} << plan.width) - 1;
    std::uint64_t index = 0;
    const std::uint8_t *rest_at = rests;
    E *key_at = keys;
    for (const std::uint64_t *window_at = windows, *end = windows + count; window_at != end; ++window_at, ++key_at) {
        std::uint64_t bits = *window_at;
        if constexpr (Packing != 0) VORN_PACK_BYTES(bits, Packing);
        std::uint64_t key = (bits >> low) << up;
        if constexpr (WithRest) key |= static_cast<std::uint64_t>(*rest_at++) << index_bits;
        if constexpr (sizeof(E) == 8) {
            key |= index;
            *key_at = key;
        } else {
            key_at->key = key;
            key_at->member = index;
        }
        ++index;
        ++counts[(key >> index_bits) & mask];
    }
}

template <typename E>
void make_keys(const std::uint64_t *windows, const std::uint8_t *rests, E *keys, std::uint32_t count, const Plan &plan,
               std::uint32_t *counts) {
    if (plan.packing == 1) {
        if (plan.with_rest) return make_keys<E, 1, true>(windows, rests, keys, count, plan, counts);
        return make_keys<E, 1, false>(windows, rests, keys, count, plan, counts);
    }
    if (plan.packing == 2) {
        if (plan.with_rest) return make_keys<E, 2, true>(windows, rests, keys, count, plan, counts);
        return make_keys<E, 2, false>(windows, rests, keys, count, plan, counts);
    }
    if (plan.with_rest) return make_keys<E, 0, true>(windows, rests, keys, count, plan, counts);
    make_keys<E, 0, false>(windows, rests, keys, count, plan, counts);
}

// The sort key of an entry held in a local: its first word, in either kind of entry
// (read from the local's slot, which costs nothing).
#define VORN_ENTRY_KEY(entry) (*reinterpret_cast<const std::uint64_t *>(&(entry)))

// One radix pass, counting the next digit as it goes.
template <typename E, bool CountNext>
void scatter(const E *from, std::uint32_t count, std::uint64_t shift, std::uint64_t mask, E **places, std::uint64_t next_shift,
             std::uint32_t *next_counts) {
    for (const E *at = from, *end = from + count; at != end; ++at) {
        const E entry = *at;
        const std::uint64_t key = VORN_ENTRY_KEY(entry);
        E **place = places + ((key >> shift) & mask);
        E *slot = *place;
        *slot = entry;
        *place = slot + 1;
        if constexpr (CountNext) ++next_counts[(key >> next_shift) & mask];
    }
}

// The counts of one digit, for a pass that follows a skipped one.
template <typename E>
void count_digit(const E *from, std::uint32_t count, std::uint64_t shift, std::uint64_t mask, std::uint32_t *counts) {
    for (const E *at = from, *end = from + count; at != end; ++at) {
        const E entry = *at;
        ++counts[(VORN_ENTRY_KEY(entry) >> shift) & mask];
    }
}

// The object's last pass when no two windows are alike: where each member is, at
// its place in key order.
template <typename E>
void scatter_placed(const E *from, std::uint32_t count, std::uint64_t shift, std::uint64_t mask,
                    const Member ***places, const Member *members, std::uint64_t index_mask) {
    for (const E *at = from, *end = from + count; at != end; ++at) {
        std::uint64_t key, index;
        if constexpr (sizeof(E) == 8) {
            key = *at;
            index = key & index_mask;
        } else {
            key = at->key;
            index = at->member;
        }
        const Member ***place = places + ((key >> shift) & mask);
        const Member **slot = *place;
        *slot = members + index;
        *place = slot + 1;
    }
}

// The same when the entries are already in order (the last digits were skipped).
template <typename E>
void place_in_order(const E *from, std::uint32_t count, const Member **placed, const Member *members,
                    std::uint64_t index_mask) {
    const Member **slot = placed;
    for (const E *at = from, *end = from + count; at != end; ++at, ++slot) {
        if constexpr (sizeof(E) == 8) {
            *slot = members + (*at & index_mask);
        } else {
            *slot = members + at->member;
        }
    }
}

// The members in key order to `out`, the loads of those a few places ahead started
// early (they lie anywhere among the object's members; `placed` runs on with the
// first). The second loads ahead start at the byte after a member, which lies on the
// second cache line of a member that has one.
void copy_placed(const Member *const *placed, std::uint32_t count, Member *out) {
    Member *to = out;
    for (const Member *const *at = placed, *const *end = placed + count; at != end; ++at, ++to) {
        __builtin_prefetch(at[far_ahead], 0, 1);
        __builtin_prefetch(at[far_ahead] + 1, 0, 1);
        __builtin_prefetch(at[near_ahead]);
        std::memcpy(static_cast<void *>(to), static_cast<const void *>(*at), sizeof(Member));
    }
}

// The offsets of the sorted entries, from the range's own (`saved`, or none for the
// object's members in place); with `Runs`, every run of equal windows is settled.
template <typename E, bool Runs>
void write_order(const E *sorted, std::uint32_t count, const std::uint32_t *saved, std::uint32_t *order,
                 std::uint64_t index_mask, std::uint64_t window_shift, const Member *members, std::size_t depth,
                 std::uint32_t base, rt::List<Pending> &pending);

void settle_run(const Member *members, std::uint32_t *order, std::uint32_t low, std::uint32_t high, std::size_t depth,
                std::uint32_t base, rt::List<Pending> &pending);

template <typename E, bool Runs>
void write_order(const E *sorted, std::uint32_t count, const std::uint32_t *saved, std::uint32_t *order,
                 std::uint64_t index_mask, std::uint64_t window_shift, const Member *members, std::size_t depth,
                 std::uint32_t base, rt::List<Pending> &pending) {
    std::uint32_t run = 0;
    std::uint64_t previous = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t key, index;
        if constexpr (sizeof(E) == 8) {
            key = sorted[i];
            index = key & index_mask;
        } else {
            key = sorted[i].key;
            index = sorted[i].member;
        }
        order[i] = saved == nullptr ? static_cast<std::uint32_t>(index) : saved[index];
        if constexpr (Runs) {
            const std::uint64_t window = key >> window_shift;
            if (i == 0 || window != previous) {
                if (i - run > 1) settle_run(members, order, run, i, depth, base, pending);
                run = i;
                previous = window;
            }
        }
    }
    if constexpr (Runs) {
        if (count - run > 1) settle_run(members, order, run, count, depth, base, pending);
    }
}

// Keys that agree on their windows (order[low, high), sorted by what their sort keys
// hold): those that end within the window first, shorter before longer (at most nine:
// two that end at the same byte would be one key), then those that go on past it, in
// a group of their own when there are two or more.
void settle_run(const Member *members, std::uint32_t *order, std::uint32_t low, std::uint32_t high, std::size_t depth,
                std::uint32_t base, rt::List<Pending> &pending) {
    std::uint32_t shorter[past_window];
    std::uint64_t shorter_rest[past_window];
    std::uint32_t shorter_count = 0;
    std::uint32_t write = high;
    for (std::uint32_t i = high; i-- > low;) {
        const std::uint64_t rest = bytes_of(members[order[i]]).size - depth;
        if (rest >= past_window) {
            order[--write] = order[i];
            continue;
        }
        if (shorter_count == past_window) {
            // Only keys given twice come here; they keep their places.
            order[--write] = order[i];
            continue;
        }
        std::uint32_t at = shorter_count++;
        for (; at > 0 && shorter_rest[at - 1] < rest; --at) {
            shorter[at] = shorter[at - 1];
            shorter_rest[at] = shorter_rest[at - 1];
        }
        shorter[at] = order[i];
        shorter_rest[at] = rest;
    }
    // `shorter` holds them longest first.
    for (std::uint32_t i = 0; i < shorter_count; ++i) order[low + i] = shorter[shorter_count - 1 - i];
    if (high - write > 1) {
        if (pending.length == pending.capacity) pending.reserve(1);
        pending.ptr[pending.length++] = Pending{base + write, base + high, depth + 8};
    }
}

// Few keys: insertion by comparison, on their offsets.
void insertion_sort(const Member *members, std::uint32_t *order, std::uint32_t count) {
    for (std::uint32_t i = 1; i < count; ++i) {
        const std::uint32_t moving = order[i];
        std::uint32_t j = i;
        for (; j > 0 && Text::compare(members[moving].key_text, members[order[j - 1]].key_text) < 0; --j) {
            order[j] = order[j - 1];
        }
        order[j] = moving;
    }
}

// Places of the entries of each digit, from its counts (which are cleared).
template <typename P>
void places_from(std::uint32_t *counts, std::size_t buckets, P *start, P **places) {
    P *place = start;
    for (std::size_t digit = 0; digit < buckets; ++digit) {
        places[digit] = place;
        place += counts[digit];
        counts[digit] = 0;
    }
}

// Steps 3 and 4 over `windows` read from the range (or the sort keys already made
// from them, `made`, with the first digit in `counts`, two digits' room zeroed): the
// members in key order to `out` when they can go there at once (the object's own,
// `out` given, no two windows alike; returns true), else their offsets to
// order[0, count) and the groups still to sort to `pending`.
template <typename E>
bool sort_keys(const Member *members, const std::uint32_t *saved, std::uint32_t count, rt::List<std::uint64_t> &windows,
               rt::List<std::uint8_t> &rests, rt::List<std::uint32_t> &counts, bool made, const Plan &plan,
               std::size_t depth, bool runs, std::uint32_t *order, std::uint32_t base, Member *out,
               rt::List<Pending> &pending) {
    // One-word keys take the windows' places, each made from its own window.
    rt::List<E> first;
    if constexpr (sizeof(E) == 8) {
        first = static_cast<rt::List<std::uint64_t> &&>(windows);
    } else {
        first = rt::List<E>::with_capacity(count + padding);
    }
    rt::List<E> second = rt::List<E>::with_capacity(count + padding);
    const std::size_t buckets = std::size_t{1} << plan.width;
    const std::uint64_t mask = buckets - 1;
    rt::List<void *> places = rt::List<void *>::with_capacity(buckets);
    std::uint32_t *current = counts.ptr;
    std::uint32_t *next = counts.ptr + buckets;
    if (!made) {
        make_keys<E>(sizeof(E) == 8 ? reinterpret_cast<const std::uint64_t *>(first.ptr) : windows.ptr, rests.ptr,
                     first.ptr, count, plan, current);
    }
    rests.release();
    windows.release();
    E *from = first.ptr;
    E *to = second.ptr;
    const bool direct = out != nullptr && !runs;
    const std::uint64_t index_mask = (std::uint64_t{1} << plan.index_bits) - 1;
    const Member **placed = nullptr;
    for (unsigned digit = 0; digit < plan.digits; ++digit) {
        const std::uint64_t shift = plan.index_bits + digit * plan.width;
        const bool last = digit + 1 == plan.digits;
        const std::uint64_t next_shift = shift + plan.width;
        const std::uint64_t first_digit = (VORN_ENTRY_KEY(from[0]) >> shift) & mask;
        if (current[first_digit] == count) {
            // One digit for every key: nothing moves.
            current[first_digit] = 0;
            if (!last) count_digit(from, count, next_shift, mask, current);
            continue;
        }
        if (last && direct) {
            placed = reinterpret_cast<const Member **>(to);
            places_from(current, buckets, placed, reinterpret_cast<const Member ***>(places.ptr));
            scatter_placed(from, count, shift, mask, reinterpret_cast<const Member ***>(places.ptr), members, index_mask);
            break;
        }
        places_from(current, buckets, to, reinterpret_cast<E **>(places.ptr));
        if (last) {
            scatter<E, false>(from, count, shift, mask, reinterpret_cast<E **>(places.ptr), 0, nullptr);
        } else {
            scatter<E, true>(from, count, shift, mask, reinterpret_cast<E **>(places.ptr), next_shift, next);
        }
        E *const swap_entries = from;
        from = to;
        to = swap_entries;
        std::uint32_t *const swap_counts = current;
        current = next;
        next = swap_counts;
    }
    if (direct) {
        if (placed == nullptr) {
            placed = reinterpret_cast<const Member **>(to);
            place_in_order(from, count, placed, members, index_mask);
        }
        for (std::size_t i = 0; i < padding; ++i) placed[count + i] = members;
        copy_placed(placed, count, out);
    } else if (runs) {
        write_order<E, true>(from, count, saved, order, index_mask, plan.up, members, depth, base, pending);
    } else {
        write_order<E, false>(from, count, saved, order, index_mask, plan.up, members, depth, base, pending);
    }
    counts.release();
    places.release();
    second.release();
    first.release();
    return direct;
}

// What reading the windows of the object's members sees, from the keys the prefix was
// sampled from (the first, every `step`-th and the last): the plan for the sort keys
// made as the windows are read.
Seen sampled_seen(const Member *members, std::uint32_t count, std::uint32_t step, const Prefix &prefix) {
    const std::uint64_t reference_rest = prefix.rest;
    Seen seen{0, reference_rest, reference_rest, 0};
    for (std::uint32_t i = step;; i += step) {
        const KeyBytes key = bytes_of(members[i < count ? i : count - 1]);
        seen.differ |= window_at(key, prefix.depth) ^ prefix.first_window;
        const std::uint64_t rest = key.size - prefix.depth < longest_rest ? key.size - prefix.depth : longest_rest;
        seen.rest_or |= rest;
        seen.rest_and &= rest;
        if (i >= count) break;
    }
    return seen;
}

// The offsets of all the object's members, room for `count` and the zeros that a copy
// in their order reads ahead in.
rt::List<std::uint32_t> order_for(std::size_t count) {
    rt::List<std::uint32_t> order = rt::List<std::uint32_t>::with_capacity(count + padding);
    std::memset(order.ptr + count, 0, padding * sizeof *order.ptr);
    return order;
}

// Sorts one range: the object's members (`top`, offsets 0 to count - 1) or a group
// whose offsets are in order[0, count), at order[base] of the whole. Copies the
// object's members to `out` when it can (returns true), else writes the offsets in
// key order to order[0, count); for the object's members, `order` is made then, in
// `placed`.
bool sort_range(const Member *members, std::uint32_t *order, std::uint32_t base, std::uint32_t count, std::size_t known,
                bool top, Member *out, rt::List<Pending> &pending, rt::List<std::uint32_t> &placed) {
    rt::List<std::uint32_t> saved;
    const std::uint32_t *offsets = nullptr;
    if (!top) {
        saved = rt::List<std::uint32_t>::with_capacity(count);
        std::memcpy(saved.ptr, order, count * sizeof *order);
        offsets = saved.ptr;
    }
    const auto member_at = [&](std::uint32_t i) -> const Member & { return members[top ? i : offsets[i]]; };
    // Step 1: the prefix of a few keys spread over the range, and of the last; and
    // whether those keys all have one size (then the others are taken to have it too,
    // and their bytes left are not kept unless reading them shows otherwise).
    const KeyBytes reference = bytes_of(member_at(0));
    std::size_t depth = reference.size;
    bool one_size = true;
    bool all_inline = (VORN_KEY_WORDS(member_at(0))[2] >> 63) != 0;
    const std::uint32_t step = count / 32 + 1;
    for (std::uint32_t i = step;; i += step) {
        const Member &sampled = member_at(i < count ? i : count - 1);
        const KeyBytes key = bytes_of(sampled);
        const std::size_t along = agree_until(reference, key, known);
        if (along < depth) depth = along;
        one_size = one_size && key.size == reference.size;
        all_inline = all_inline && (VORN_KEY_WORDS(sampled)[2] >> 63) != 0;
        if (i >= count) break;
    }

    rt::List<std::uint64_t> windows = rt::List<std::uint64_t>::with_capacity(count + padding);
    rt::List<std::uint8_t> rests;
    rt::List<std::uint32_t> counts;
    Prefix prefix = prefix_of(reference, depth, known);
    Seen seen{};
    Plan plan{};
    bool made = false;
    bool broken = false;
    if (top) {
        // The object's members: the plan from the sample, the sort keys made as the
        // windows are read, kept if the reading sees what the sample did.
        const Seen sampled = sampled_seen(members, count, step, prefix);
        plan = plan_for(sampled, count);
        if (!plan.wide && depth <= 16 && all_inline) {
            counts = rt::List<std::uint32_t>::zeroed(std::size_t{2} << plan.width);
            seen = read_keys(members, count, prefix, plan, windows.ptr, counts.ptr);
            made = seen.differ == sampled.differ && seen.rest_or == sampled.rest_or &&
                   seen.rest_and == sampled.rest_and && seen.wrong == 0;
            if (!made) {
                counts.release();
                one_size = one_size && seen.rest_or == seen.rest_and;
                broken = seen.wrong != 0 || (seen.rest_or >> 63) != 0;
            }
        }
    }
    if (!made) {
        if (!one_size) rests = rt::List<std::uint8_t>::with_capacity(count);
        if (!broken) {
            seen = read_windows(members, offsets, count, prefix, windows.ptr, one_size ? nullptr : rests.ptr);
            if (one_size && seen.rest_or != seen.rest_and) {
                // The sizes differ after all: read again, keeping the bytes left.
                one_size = false;
                rests = rt::List<std::uint8_t>::with_capacity(count);
                seen = read_windows(members, offsets, count, prefix, windows.ptr, rests.ptr);
            }
            broken = seen.wrong != 0 || (seen.rest_or >> 63) != 0;
        }
        if (broken) {
            // Some key breaks the sampled prefix: every key, then read again.
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::size_t along = agree_until(reference, bytes_of(member_at(i)), known);
                if (along < depth) depth = along;
            }
            prefix = prefix_of(reference, depth, known);
            seen = read_windows(members, offsets, count, prefix, windows.ptr, one_size ? nullptr : rests.ptr);
        }
        plan = plan_for(seen, count);
        counts = rt::List<std::uint32_t>::zeroed(std::size_t{2} << plan.width);
    }
    // Equal windows can only come from keys that go on past them, or when the sort
    // key has no room for the bytes left.
    const bool runs = seen.rest_or >= past_window || (plan.rest_bits == 0 && seen.rest_or != seen.rest_and);
    if (top && runs) {
        placed = order_for(count);
        order = placed.ptr;
    }
    const bool copied = plan.wide ? sort_keys<Wide>(members, offsets, count, windows, rests, counts, false, plan, depth,
                                                    runs, order, base, out, pending)
                                  : sort_keys<std::uint64_t>(members, offsets, count, windows, rests, counts, made, plan,
                                                             depth, runs, order, base, out, pending);
    counts.release();
    rests.release();
    windows.release();
    saved.release();
    return copied;
}

// The members at `order` (offsets, which run on with zeros) to `out`, loaded ahead as
// copy_placed does.
void copy_in_order(const Member *members, const std::uint32_t *order, std::size_t count, Member *out) {
    Member *to = out;
    for (const std::uint32_t *at = order, *end = order + count; at != end; ++at, ++to) {
        const Member *const far = members + at[far_ahead];
        __builtin_prefetch(far, 0, 1);
        __builtin_prefetch(far + 1, 0, 1);
        __builtin_prefetch(members + at[near_ahead]);
        std::memcpy(static_cast<void *>(to), static_cast<const void *>(members + *at), sizeof(Member));
    }
}

}  // namespace

std::size_t KeySort::shared_prefix(const Member *members, std::size_t count) {
    if (count == 0) return 0;
    const Text &first = members[0].key_text;
    const std::uint64_t *first_words = first.words_;
    const bool first_inline = (first_words[2] >> 63) != 0;
    const auto *first_bytes = first_inline ? reinterpret_cast<const unsigned char *>(first_words)
                                           : reinterpret_cast<const unsigned char *>(first_words[1]);
    std::size_t common = first_inline ? (first_words[2] >> 56) & 0x7f : first_words[2];
    // The first 24 bytes of the first key as words (an outside key has at least 24),
    // with an inline key's tag byte cleared: inline keys are compared on their words,
    // whose bytes past the size are zero, and the smallest size bounds the result.
    std::uint64_t reference[3];
    std::memcpy(reference, first_bytes, sizeof reference);
    constexpr std::uint64_t bytes_mask = (std::uint64_t{1} << 56) - 1;
    reference[2] &= bytes_mask;
    std::uint64_t differ0 = 0, differ1 = 0, differ2 = 0;
    std::size_t smallest = common;
    for (const Member *member = members + 1, *end = members + count; member != end; ++member) {
        const std::uint64_t *words = member->key_text.words_;
        if ((words[2] >> 63) != 0) {
            const std::size_t size = (words[2] >> 56) & 0x7f;
            differ0 |= words[0] ^ reference[0];
            differ1 |= words[1] ^ reference[1];
            differ2 |= (words[2] & bytes_mask) ^ reference[2];
            if (size < smallest) smallest = size;
            continue;
        }
        // A key outside its text: byte by byte, as far as the keys may still agree.
        const auto *bytes = reinterpret_cast<const unsigned char *>(words[1]);
        const std::size_t limit = words[2] < common ? words[2] : common;
        std::size_t along = 0;
        while (along < limit && bytes[along] == first_bytes[along]) ++along;
        common = along;
    }
    std::size_t differ_at = common;
    if (differ0 != 0) differ_at = static_cast<std::size_t>(__builtin_ctzll(differ0)) / 8;
    else if (differ1 != 0) differ_at = 8 + static_cast<std::size_t>(__builtin_ctzll(differ1)) / 8;
    else if (differ2 != 0) differ_at = 16 + static_cast<std::size_t>(__builtin_ctzll(differ2)) / 8;
    if (differ_at < common) common = differ_at;
    return smallest < common ? smallest : common;
}

// Member offsets are 32-bit: an object read from a text of at most 1 GiB has fewer
// than 2^28 members.
void KeySort::sort_members(const Member *members, std::size_t count, Member *out) {
    if (count == 0) return;
    const auto n = static_cast<std::uint32_t>(count);
    rt::List<std::uint32_t> placed;
    if (n <= few) {
        placed = order_for(count);
        for (std::uint32_t i = 0; i < n; ++i) placed.ptr[i] = i;
        insertion_sort(members, placed.ptr, n);
        copy_in_order(members, placed.ptr, count, out);
        return;
    }
    rt::List<Pending> pending;
    // The offsets in key order exist only when the members could not be copied out
    // from the sort keys at once.
    const bool copied = sort_range(members, nullptr, 0, n, 0, true, out, pending, placed);
    std::uint32_t *const order = placed.ptr;
    while (pending.length != 0) {
        const Pending group = pending.ptr[--pending.length];
        std::uint32_t *const at = order + group.low;
        const std::uint32_t size = group.high - group.low;
        if (size <= few) {
            insertion_sort(members, at, size);
        } else {
            sort_range(members, at, group.low, size, group.depth, false, nullptr, pending, placed);
        }
    }
    if (!copied) copy_in_order(members, order, count, out);
}

#undef VORN_ENTRY_KEY
#undef VORN_PACK_BYTES
#undef VORN_KEY_WORDS

}  // namespace vorn::json

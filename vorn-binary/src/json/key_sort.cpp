// The close-time sort of an object's members; see key_sort.hpp. Ranges of the entry
// list go from one half of the working list to the other at each byte they are split
// on, and a range is done when it holds one entry or few enough to sort by insertion:
// its members are then copied to their places in the output, which are the range's
// own places, since every split keeps a range where its keys belong.
#include "json/key_sort.hpp"

#include <cstring>

#include "runtime/list.hpp"

namespace vorn::json {

namespace {

using Entry = KeySort::Entry;

// Ranges this short are sorted by insertion: splitting them would cost a pass over
// the 256 counts for a handful of entries.
constexpr std::uint32_t insertion_limit = 32;
constexpr std::uint32_t long_rest = 9;

struct Range {
    std::uint32_t low;
    std::uint32_t high;
    std::uint32_t depth;  // the key position of the window's first byte
    std::uint8_t level;   // the window byte to split on, or 8 for the rest
    std::uint8_t in_second;  // whether the entries lie in the second half of the list
};

// The byte of the window at `level` (0 the first), or at level 8 how many bytes the
// key has past the window's start.
#define VORN_SORT_DIGIT(entry, level) \
    ((level) < 8 ? static_cast<std::uint32_t>(((entry).window >> (56 - 8 * (level))) & 0xff) : (entry).rest)

// Whether `a` goes before `b`, two different keys that agree before the window.
#define VORN_SORT_BEFORE(a, b, members)                                                                    \
    ((a).window != (b).window ? (a).window < (b).window                                                     \
     : (a).rest != (b).rest   ? (a).rest < (b).rest                                                         \
                              : Text::compare((members)[(a).member].key_text, (members)[(b).member].key_text) < 0)

// The members of entries[low, high) are the ones at those places in key order.
void place_in_order(const Entry *entries, std::uint32_t low, std::uint32_t high, std::uint32_t *order) {
    for (std::uint32_t i = low; i < high; ++i) order[i] = entries[i].member;
}

}  // namespace

KeySort::Entry KeySort::entry_of(const Text &key, std::size_t depth, std::uint32_t member) {
    const std::uint64_t *words = key.words_;
    const bool inline_key = (words[2] >> 63) != 0;
    const std::size_t size = inline_key ? (words[2] >> 56) & 0x7f : words[2];
    const auto *bytes = inline_key ? reinterpret_cast<const unsigned char *>(words)
                                   : reinterpret_cast<const unsigned char *>(words[1]);
    const std::size_t left = size - depth;
    std::uint64_t little = 0;
    if (left >= 8 || (inline_key && depth <= 16)) {
        // Eight bytes from `depth` lie within the key, or within an inline key's words.
        std::memcpy(&little, bytes + depth, 8);
        if (left < 8) little &= (std::uint64_t{1} << (8 * left)) - 1;
    } else if (left != 0) {
        // The eight bytes that end at the key's end, or for an inline key at its tag
        // byte, hold the key's last `left` bytes.
        const std::size_t end = inline_key ? 23 : size;
        std::memcpy(&little, bytes + end - 8, 8);
        little >>= 8 * (8 - left - (end - size));
        little &= (std::uint64_t{1} << (8 * left)) - 1;
    }
    return Entry{__builtin_bswap64(little), member, static_cast<std::uint32_t>(left < long_rest ? left : long_rest)};
}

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

void KeySort::sort_members(const Member *members, std::size_t count, Member *out) {
    const std::size_t common = shared_prefix(members, count);
    rt::List<Entry> entries = rt::List<Entry>::with_capacity(2 * count);
    Entry *const first = entries.ptr;
    Entry *const second = entries.ptr + count;
    // The windows of inline keys (the usual case) that fit in their words are read
    // here, with no call per member.
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t *words = members[i].key_text.words_;
        const std::size_t size = (words[2] >> 56) & 0x7f;
        if ((words[2] >> 63) != 0 && common <= 16) {
            std::uint64_t little;
            std::memcpy(&little, reinterpret_cast<const unsigned char *>(words) + common, 8);
            const std::size_t left = size - common;
            if (left < 8) little &= (std::uint64_t{1} << (8 * left)) - 1;
            first[i] = Entry{__builtin_bswap64(little), static_cast<std::uint32_t>(i),
                             static_cast<std::uint32_t>(left < long_rest ? left : long_rest)};
        } else {
            first[i] = entry_of(members[i].key_text, common, static_cast<std::uint32_t>(i));
        }
    }
    // The offsets of the members in key order, run on past them with zeros, so that
    // the copy can start the load of the member a fixed distance ahead without a test.
    constexpr std::size_t ahead = 16;
    rt::List<std::uint32_t> placed = rt::List<std::uint32_t>::with_capacity(count + ahead);
    std::uint32_t *const order = placed.ptr;
    std::memset(order + count, 0, ahead * sizeof *order);
    rt::List<Range> ranges = rt::List<Range>::with_capacity(64);
    ranges.ptr[ranges.length++] = Range{0, static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(common), 0, 0};
    std::uint32_t counts[256] = {};
    std::uint32_t places[256];
    while (ranges.length != 0) {
        const Range range = ranges.ptr[--ranges.length];
        Entry *const from = range.in_second != 0 ? second : first;
        Entry *const to = range.in_second != 0 ? first : second;
        const std::uint32_t low = range.low;
        const std::uint32_t size = range.high - low;
        if (size <= insertion_limit) {
            for (std::uint32_t i = low + 1; i < range.high; ++i) {
                const Entry moving = from[i];
                std::uint32_t j = i;
                while (j > low && VORN_SORT_BEFORE(moving, from[j - 1], members)) {
                    from[j] = from[j - 1];
                    --j;
                }
                from[j] = moving;
            }
            for (std::uint32_t i = low; i < range.high; ++i) order[i] = from[i].member;
            continue;
        }
        // Count the digits at the level; when they are all one, go straight to the
        // first window byte where the entries differ, or to the rest.
        unsigned level = range.level;
        std::uint32_t lowest, highest;
        for (;;) {
            lowest = 255;
            highest = 0;
            std::uint64_t differ = 0;
            const std::uint64_t leading = from[low].window;
            for (std::uint32_t i = low; i < range.high; ++i) {
                const std::uint32_t digit = VORN_SORT_DIGIT(from[i], level);
                ++counts[digit];
                differ |= from[i].window ^ leading;
                if (digit < lowest) lowest = digit;
                if (digit > highest) highest = digit;
            }
            if (lowest != highest || level == 8) break;
            counts[lowest] = 0;
            level = differ == 0 ? 8 : static_cast<unsigned>(__builtin_clzll(differ)) / 8;
        }
        if (lowest == highest) {
            // Equal windows, every key longer: the next eight bytes, in place. (Keys
            // ending within equal windows at one length would be one key twice.)
            counts[lowest] = 0;
            if (lowest != long_rest) {
                place_in_order(from, low, range.high, order);
                continue;
            }
            for (std::uint32_t i = low; i < range.high; ++i) {
                from[i] = entry_of(members[from[i].member].key_text, range.depth + 8, from[i].member);
            }
            if (ranges.length == ranges.capacity) ranges.reserve(1);
            ranges.ptr[ranges.length++] = Range{low, range.high, range.depth + 8, 0, range.in_second};
            continue;
        }
        std::uint32_t place = low;
        for (std::uint32_t digit = lowest; digit <= highest; ++digit) {
            places[digit] = place;
            place += counts[digit];
        }
        for (std::uint32_t i = low; i < range.high; ++i) to[places[VORN_SORT_DIGIT(from[i], level)]++] = from[i];
        // Each digit's entries now end at places[digit]; their count is still at hand.
        const auto other_half = static_cast<std::uint8_t>(range.in_second ^ 1);
        for (std::uint32_t digit = lowest; digit <= highest; ++digit) {
            const std::uint32_t taken = counts[digit];
            counts[digit] = 0;
            if (taken == 0) continue;
            const std::uint32_t end = places[digit];
            if (taken == 1) {
                order[end - 1] = to[end - 1].member;
                continue;
            }
            if (ranges.length == ranges.capacity) ranges.reserve(1);
            if (level < 8) {
                ranges.ptr[ranges.length++] =
                    Range{end - taken, end, range.depth, static_cast<std::uint8_t>(level + 1), other_half};
                continue;
            }
            // Longer than the window, all of them (the shorter ones are one of each
            // length): the next eight bytes.
            if (digit != long_rest) {
                place_in_order(to, end - taken, end, order);
                continue;
            }
            for (std::uint32_t i = end - taken; i < end; ++i) {
                to[i] = entry_of(members[to[i].member].key_text, range.depth + 8, to[i].member);
            }
            ranges.ptr[ranges.length++] = Range{end - taken, end, range.depth + 8, 0, other_half};
        }
    }
    entries.release();
    for (std::size_t i = 0; i < count; ++i) {
        __builtin_prefetch(members + order[i + ahead]);
        std::memcpy(static_cast<void *>(out + i), static_cast<const void *>(members + order[i]), sizeof(Member));
    }
}

#undef VORN_SORT_BEFORE
#undef VORN_SORT_DIGIT

}  // namespace vorn::json

// The deferred keys of a large object; see deferred_keys.hpp. An entry is one word:
// the top 40 bits of the key's hash above the member's offset. The settled entries
// are sorted by the top 30 bits (the sort key); the waiting ones are put in that order
// by three stable radix passes (ending in the free tail of the settled list) and
// merged with the settled ones into the waiting list's place, from both ends at once:
// two independent chains of loads and compares, each producing half the entries.
// Only neighbours with one sort key may be alike; the merge notes where they are, and
// within such a run entries of one hash are told apart by their words, the member
// that came first holding the key. The entries and members of the repeats are then
// taken out, and the offsets of the members that stay made good for those that left
// below them. In key order, the entry's 40 bits are those of the key's place instead
// of a hash; all else is the same, since only repeats must meet.
#include "json/deferred_keys.hpp"

#include <algorithm>
#include <cstring>

#include "json/key_sort.hpp"

namespace vorn::json {

namespace {

constexpr unsigned hash_shift = 24;  // an entry's hash bits, compared as one number
constexpr unsigned sort_shift = 34;  // the sort key: the hash's top 30 bits
constexpr unsigned digit_bits = 10;
constexpr unsigned digit_passes = 3;  // 30 bits; an odd count ends in the settled list's tail
constexpr std::size_t digit_count = std::size_t{1} << digit_bits;
constexpr std::uint64_t digit_mask = digit_count - 1;
// Fewer waiting entries than this are sorted by insertion.
constexpr std::uint32_t few = 256;
// Runs of one hash up to this length are compared pairwise; longer ones (keys chosen
// to share a hash) are sorted by their keys.
constexpr std::uint32_t short_run = 16;
// The merge notes up to this many places of neighbours with one sort key; past that
// (many repeats, or keys chosen to share a hash) the runs are found by a full reading.
constexpr std::uint32_t noted_pairs = 512;
// Fewer first keys than this are too few to plan a key order by.
constexpr std::size_t fewest_planned = 16;
// A key order that a later key breaks is planned again from all the keys so far (a
// run of keys in order may share a longer prefix than the object's keys do, and the
// next runs shorten it), this many times at most; then the keys are hashed.
constexpr unsigned most_replans = 3;
// The prefix of a key order ends within an inline key's first 15 bytes, so that the
// eight bytes after it never reach the tag byte.
constexpr std::size_t deepest_prefix = 15;
// A copy in key order loads the members into the core's second-level cache this far
// ahead, then into the first level a few members before their copy (as KeySort does:
// the members lie far apart, and a load of one misses every cache). The second load
// ahead starts at the byte after a member, on its second cache line if it has one.
constexpr std::uint32_t far_ahead = 32;
constexpr std::uint32_t near_ahead = 8;

// The steps below are macros, not functions: metered code flushes at every call,
// inlined or not, and they run once per entry.
#define VORN_HASH_OF(entry) ((entry) >> hash_shift)
#define VORN_SORT_KEY(entry) ((entry) >> sort_shift)
#define VORN_OFFSET_OF(entry) static_cast<std::uint32_t>((entry) & offset_mask)
// The three words of an inline key: its bytes, zero-padded, and its size on top.
#define VORN_WORDS_OF(member) reinterpret_cast<const std::uint64_t *>(&(member).key_text)
// Two inline keys are one when their words are.
#define VORN_SAME_KEY(a, b)                                                                      \
    (VORN_WORDS_OF(a)[0] == VORN_WORDS_OF(b)[0] && VORN_WORDS_OF(a)[1] == VORN_WORDS_OF(b)[1] && \
     VORN_WORDS_OF(a)[2] == VORN_WORDS_OF(b)[2])
#define VORN_IS_REMOVED(flags, bit) ((((flags)[2 * ((bit) / 64)] >> ((bit) % 64)) & 1) != 0)
#define VORN_SET_REMOVED(flags, bit) ((flags)[2 * ((bit) / 64)] |= std::uint64_t{1} << ((bit) % 64))
// The repeat's value goes to the holder, bitwise: neither holds storage.
#define VORN_GIVE_VALUE(members, holder, repeat)                                                     \
    std::memcpy(static_cast<void *>(&(members)[holder].value_data),                                  \
                static_cast<const void *>(&(members)[repeat].value_data), sizeof(Value))

// The pool behind the two lists of `room` entries: the flag words (per 64 waiting
// members, the removed ones' bits and the count before), the radix passes' counts, and
// the noted places of neighbours with one sort key.
inline std::size_t flag_words(std::size_t room) { return 2 * (room / 64 + 1); }
constexpr std::size_t count_words = digit_count * digit_passes / 2;
inline std::size_t flags_at(std::size_t room) { return 2 * room; }
inline std::size_t counts_at(std::size_t room) { return flags_at(room) + flag_words(room); }
inline std::size_t notes_at(std::size_t room) { return counts_at(room) + count_words; }
inline std::size_t pool_words(std::size_t room) { return notes_at(room) + noted_pairs; }

}  // namespace

void DeferredKeys::fit(std::size_t members) {
    if (members <= room_) return;
    pool_.reserve(pool_words(members) - pool_.length);
    pool_.length = pool_words(members);
    if (room_ == 0) {
        settled_at_ = 0;
        waiting_at_ = members;
    } else if (waiting_at_ == room_) {
        // The list in the second place moves up with it.
        std::memmove(pool_.ptr + members, pool_.ptr + room_, waiting_ * sizeof *pool_.ptr);
        waiting_at_ = members;
    } else {
        std::memmove(pool_.ptr + members, pool_.ptr + room_, settled_ * sizeof *pool_.ptr);
        settled_at_ = members;
    }
    room_ = members;
}

void DeferredKeys::release() {
    pool_.release();
    room_ = 0;
    settled_at_ = 0;
    waiting_at_ = 0;
    settled_ = 0;
    waiting_ = 0;
    pairs_ = 0;
    replans_ = 0;
    ordered_ = false;
    wrong_ = 0;
}

namespace {

// Eight bytes of an inline key from `depth` on, the first on top.
std::uint64_t window_at(const Member &member, std::size_t depth) {
    std::uint64_t little;
    std::memcpy(&little, reinterpret_cast<const unsigned char *>(&member.key_text) + depth, 8);
    return __builtin_bswap64(little);
}

}  // namespace

void DeferredKeys::plan_key_order(const Member *members, std::size_t count) {
    ordered_ = false;
    wrong_ = 0;
    if (count < fewest_planned) return;
    std::size_t depth = KeySort::shared_prefix(members, count);
    depth = depth < deepest_prefix ? depth : deepest_prefix;
    const std::uint64_t first = window_at(members[0], depth);
    std::uint64_t differ = 0;
    for (std::size_t i = 1; i < count; ++i) differ |= window_at(members[i], depth) ^ first;
    if (differ == 0) return;
    // Bytes that differ only in their low four bits (digits, say) keep only those.
    std::uint64_t bytes = differ | (differ >> 32);
    bytes |= bytes >> 16;
    bytes |= bytes >> 8;
    nibbles_ = (bytes & 0xff) < 0x10;
    std::uint64_t differ_bits = differ, first_bits = first;
    if (nibbles_) {
        VORN_DEFERRED_NIBBLES(differ_bits);
        VORN_DEFERRED_NIBBLES(first_bits);
    }
    const unsigned highest = 63 - static_cast<unsigned>(__builtin_clzll(differ_bits));
    depth_ = depth;
    std::memcpy(&prefix0_, VORN_WORDS_OF(members[0]), 8);
    std::memcpy(&prefix1_, VORN_WORDS_OF(members[0]) + 1, 8);
    mask0_ = depth >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * depth)) - 1;
    mask1_ = depth <= 8 ? 0 : (std::uint64_t{1} << (8 * (depth - 8))) - 1;
    first_window_ = first;
    first_bits_ = first_bits;
    dropped_ = nibbles_ ? 0xf0f0f0f0f0f0f0f0ull : 0;
    above_ = highest == 63 ? 0 : ~((std::uint64_t{2} << highest) - 1);
    up_ = 63 - highest;
    ordered_ = true;
}

void DeferredKeys::review_key_order(const Member *members) {
    if (!ordered_ || (wrong_ == 0 && pairs_ <= noted_pairs)) return;
    // Between settles the object's members are all settled: members[0, settled_).
    if (pairs_ <= noted_pairs && replans_ < most_replans) {
        ++replans_;
        plan_key_order(members, settled_);
    } else {
        ordered_ = false;
        wrong_ = 0;
    }
    rekey(members);
}

// Every settled entry takes its key's bits anew (of its hash, or of the key order just
// planned), and the list is sorted by them into the waiting list's place, free between
// settles; the two lists swap.
void DeferredKeys::rekey(const Member *members) {
    std::uint64_t *const settled = pool_.ptr + settled_at_;
    for (std::uint32_t i = 0; i < settled_; ++i) {
        const std::uint32_t offset = VORN_OFFSET_OF(settled[i]);
        const std::uint64_t *const words = VORN_WORDS_OF(members[offset]);
        std::uint64_t bits;
        if (ordered_) {
            VORN_DEFERRED_KEY_ORDER(*this, words, bits);
        } else {
            VORN_DEFERRED_KEY_HASH(words[0], words[1], words[2], bits);
        }
        settled[i] = (bits & hash_mask) | offset;
    }
    sort_entries(settled, pool_.ptr + waiting_at_, settled_);
    std::swap(settled_at_, waiting_at_);
}

void DeferredKeys::copy_in_key_order(const Member *members, Member *out) const {
    const std::uint64_t *const settled = pool_.ptr + settled_at_;
    const std::uint32_t count = settled_;
    bool runs = false;
    std::uint64_t before = ~std::uint64_t{0};
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t entry = settled[i];
        if (i + far_ahead < count) {
            const Member *const far = members + VORN_OFFSET_OF(settled[i + far_ahead]);
            __builtin_prefetch(far, 0, 1);
            __builtin_prefetch(far + 1, 0, 1);
            __builtin_prefetch(members + VORN_OFFSET_OF(settled[i + near_ahead]));
        }
        std::memcpy(static_cast<void *>(out + i), static_cast<const void *>(members + VORN_OFFSET_OF(entry)),
                    sizeof(Member));
        runs = runs || VORN_SORT_KEY(entry) == before;
        before = VORN_SORT_KEY(entry);
    }
    if (!runs) return;
    // Keys of one sort key, copied again by their bytes, in the order of a sort of their
    // offsets (held on the stack for a few).
    const auto precedes = [members](std::uint32_t a, std::uint32_t b) {
        return Text::precedes(members[a].key_text, members[b].key_text);
    };
    std::uint32_t few_offsets[short_run];
    for (std::uint32_t start = 0; start < count;) {
        std::uint32_t end = start + 1;
        while (end < count && VORN_SORT_KEY(settled[end]) == VORN_SORT_KEY(settled[start])) ++end;
        const std::uint32_t size = end - start;
        if (size > 1) {
            rt::List<std::uint32_t> many;
            std::uint32_t *offsets = few_offsets;
            if (size > short_run) {
                many = rt::List<std::uint32_t>::with_capacity(size);
                offsets = many.ptr;
            }
            for (std::uint32_t i = 0; i < size; ++i) offsets[i] = VORN_OFFSET_OF(settled[start + i]);
            std::sort(offsets, offsets + size, precedes);
            for (std::uint32_t i = 0; i < size; ++i) {
                std::memcpy(static_cast<void *>(out + start + i), static_cast<const void *>(members + offsets[i]),
                            sizeof(Member));
            }
            many.release();
        }
        start = end;
    }
}

// Stable, by sort key, from `from` into `to` (`from` is overwritten): insertion for a
// few, else radix passes of 10 bits over the three digits, their counts taken in one
// reading; a digit the same for every entry (the low bits of entries in key order)
// is skipped, and an even count of passes ends in a copy.
void DeferredKeys::sort_entries(std::uint64_t *from, std::uint64_t *to, std::uint32_t count) {
    if (count < few) {
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t moving = from[i];
            std::uint32_t j = i;
            for (; j > 0 && VORN_SORT_KEY(to[j - 1]) > VORN_SORT_KEY(moving); --j) to[j] = to[j - 1];
            to[j] = moving;
        }
        return;
    }
    auto *counts = reinterpret_cast<std::uint32_t *>(pool_.ptr + counts_at(room_));
    std::memset(counts, 0, digit_passes * digit_count * sizeof *counts);
    for (const std::uint64_t *at = from, *end = from + count; at != end; ++at) {
        const std::uint64_t entry = *at;
        ++counts[(entry >> sort_shift) & digit_mask];
        ++counts[digit_count + ((entry >> (sort_shift + digit_bits)) & digit_mask)];
        ++counts[2 * digit_count + (entry >> (sort_shift + 2 * digit_bits))];
    }
    const std::uint64_t first = from[0];
    bool moved[digit_passes];
    unsigned passes = 0;
    for (unsigned pass = 0; pass < digit_passes; ++pass) {
        std::uint32_t *places = counts + pass * digit_count;
        moved[pass] = places[(first >> (sort_shift + pass * digit_bits)) & digit_mask] != count;
        passes += moved[pass] ? 1 : 0;
        std::uint32_t place = 0;
        for (std::size_t digit = 0; digit < digit_count; ++digit) {
            const std::uint32_t here = places[digit];
            places[digit] = place;
            place += here;
        }
    }
    std::uint64_t *source = from, *target = to;
    if (passes % 2 == 0) {
        // The passes end where they started: begin with the entries in `to` instead.
        std::memcpy(to, from, count * sizeof *from);
        source = to;
        target = from;
    }
    for (unsigned pass = 0; pass < digit_passes; ++pass) {
        if (!moved[pass]) continue;
        std::uint32_t *places = counts + pass * digit_count;
        const unsigned shift = sort_shift + pass * digit_bits;
        for (const std::uint64_t *at = source, *end = source + count; at != end; ++at) {
            target[places[(*at >> shift) & digit_mask]++] = *at;
        }
        std::uint64_t *const swap = source;
        source = target;
        target = swap;
    }
}

// Merges the settled entries [0, settled_) with the sorted waiting ones behind them
// into `out`, settled ones first among equal sort keys: the lower entries from the
// front and the upper ones from the back, in one loop, for as many steps as neither
// list can run out in; the middle that is left then from the front alone. Both ends
// follow the same order, so they meet without a gap. Notes where pairs of neighbours
// with one sort key lie (the second of each pair; the notes wrap round past
// `noted_pairs`) and returns how many pairs there are.
std::uint32_t DeferredKeys::merge(const std::uint64_t *settled, std::uint64_t *out) {
    const std::uint32_t xs = settled_, ys = waiting_, total = xs + ys;
    const std::uint64_t *front_x = settled, *front_y = settled + xs;
    const std::uint64_t *back_x = front_y, *back_y = front_y + ys;
    std::uint64_t *front = out, *back = out + total;
    auto *const notes = reinterpret_cast<std::uint64_t **>(pool_.ptr + notes_at(room_));
    constexpr std::uint32_t wrap = noted_pairs - 1;
    std::uint32_t pairs = 0;
    // The sort keys of the last entry each end wrote: none yet.
    std::uint64_t before = ~std::uint64_t{0}, after = ~std::uint64_t{0};
    std::uint32_t steps = total / 2;
    steps = steps < xs ? steps : xs;
    steps = steps < ys ? steps : ys;
    for (std::uint32_t k = 0; k < steps; ++k) {
        const std::uint64_t a = *front_x, b = *front_y;
        const std::uint64_t ka = VORN_SORT_KEY(a), kb = VORN_SORT_KEY(b);
        const bool take_a = ka <= kb;
        *front = take_a ? a : b;
        notes[pairs & wrap] = front;
        const std::uint64_t low_key = take_a ? ka : kb;
        pairs += low_key == before ? 1 : 0;
        before = low_key;
        ++front;
        front_x += take_a ? 1 : 0;
        front_y += take_a ? 0 : 1;

        const std::uint64_t c = back_x[-1], d = back_y[-1];
        const std::uint64_t kc = VORN_SORT_KEY(c), kd = VORN_SORT_KEY(d);
        const bool take_d = kd >= kc;
        *--back = take_d ? d : c;
        notes[pairs & wrap] = back + 1;
        const std::uint64_t high_key = take_d ? kd : kc;
        pairs += high_key == after ? 1 : 0;
        after = high_key;
        back_x -= take_d ? 0 : 1;
        back_y -= take_d ? 1 : 0;
    }
    // The middle, from the front: what is left of both lists lies between the ends.
    while (front != back) {
        const bool take_a = front_x != back_x && (front_y == back_y || VORN_SORT_KEY(*front_x) <= VORN_SORT_KEY(*front_y));
        const std::uint64_t entry = take_a ? *front_x++ : *front_y++;
        *front = entry;
        const std::uint64_t key = VORN_SORT_KEY(entry);
        if (key == before) notes[pairs++ & wrap] = front;
        before = key;
        ++front;
    }
    if (back != out + total && before == VORN_SORT_KEY(*back)) notes[pairs++ & wrap] = back;
    return pairs;
}

// A run of entries of one sort key: each member, in the order they came (settled ones
// first), gives its value to the first member before it with its key, and leaves.
void DeferredKeys::settle_run(Member *members, std::uint32_t first, std::uint64_t *flags, std::uint64_t *run,
                              std::uint32_t count) {
    if (count > short_run) {
        sort_run_by_key(members, first, flags, run, count);
        return;
    }
    // Offsets in the order the members came: the settled ones lie below `first`.
    for (std::uint32_t i = 1; i < count; ++i) {
        const std::uint64_t moving = run[i];
        std::uint32_t j = i;
        for (; j > 0 && VORN_OFFSET_OF(run[j - 1]) > VORN_OFFSET_OF(moving); --j) run[j] = run[j - 1];
        run[j] = moving;
    }
    // The first member before it with its key never left: a member that left had that
    // key before it too.
    for (std::uint32_t i = 1; i < count; ++i) {
        const std::uint32_t offset = VORN_OFFSET_OF(run[i]);
        for (std::uint32_t j = 0; j < i; ++j) {
            const std::uint32_t other = VORN_OFFSET_OF(run[j]);
            if (VORN_HASH_OF(run[j]) != VORN_HASH_OF(run[i]) || !VORN_SAME_KEY(members[other], members[offset])) continue;
            VORN_GIVE_VALUE(members, other, offset);
            VORN_SET_REMOVED(flags, offset - first);
            break;
        }
    }
}

// A long run, of keys that share a hash by choice: its offsets sorted by key and then
// by offset (the order they came), so that of each key the first holds it and the
// others, in order, give it their values.
void DeferredKeys::sort_run_by_key(Member *members, std::uint32_t first, std::uint64_t *flags, const std::uint64_t *run,
                                   std::uint32_t count) {
    rt::List<std::uint32_t> order = rt::List<std::uint32_t>::with_capacity(count);
    for (std::uint32_t i = 0; i < count; ++i) order.ptr[i] = VORN_OFFSET_OF(run[i]);
    order.length = count;
    const auto before = [members](std::uint32_t a, std::uint32_t b) {
        const std::uint64_t *x = VORN_WORDS_OF(members[a]);
        const std::uint64_t *y = VORN_WORDS_OF(members[b]);
        for (int i = 0; i < 3; ++i) {
            if (x[i] != y[i]) return x[i] < y[i];
        }
        return a < b;
    };
    std::sort(order.ptr, order.ptr + count, before);
    std::uint32_t holder = order.ptr[0];
    for (std::uint32_t i = 1; i < count; ++i) {
        const std::uint32_t offset = order.ptr[i];
        if (!VORN_SAME_KEY(members[holder], members[offset])) {
            holder = offset;
            continue;
        }
        VORN_GIVE_VALUE(members, holder, offset);
        VORN_SET_REMOVED(flags, offset - first);
    }
    order.release();
}

// The runs of one sort key in the merged list: from the noted pairs, each run once,
// else (more pairs than were noted) by reading the whole list.
void DeferredKeys::settle_runs(Member *members, std::uint32_t first, std::uint64_t *flags, std::uint64_t *settled,
                               std::uint32_t pairs) {
    if (pairs > noted_pairs) {
        for (std::uint32_t i = 0; i < settled_;) {
            std::uint32_t end = i + 1;
            while (end < settled_ && VORN_SORT_KEY(settled[end]) == VORN_SORT_KEY(settled[i])) ++end;
            if (end - i > 1) settle_run(members, first, flags, settled + i, end - i);
            i = end;
        }
        return;
    }
    auto *const notes = reinterpret_cast<std::uint64_t **>(pool_.ptr + notes_at(room_));
    std::sort(notes, notes + pairs);
    std::uint32_t done = 0;
    for (std::uint32_t k = 0; k < pairs; ++k) {
        const auto place = static_cast<std::uint32_t>(notes[k] - settled) - 1;
        if (place < done) continue;
        const std::uint64_t key = VORN_SORT_KEY(settled[place]);
        std::uint32_t start = place, end = place + 2;
        while (start > done && VORN_SORT_KEY(settled[start - 1]) == key) --start;
        while (end < settled_ && VORN_SORT_KEY(settled[end]) == key) ++end;
        settle_run(members, first, flags, settled + start, end - start);
        done = end;
    }
}

bool DeferredKeys::settle(rt::List<Member> &stack, std::size_t base, std::size_t above) {
    if (waiting_ == 0) return false;
    Member *members = stack.ptr + base;
    const auto first = static_cast<std::uint32_t>(stack.length - base - above - waiting_);
    std::uint64_t *const waiting = pool_.ptr + waiting_at_;
    sort_entries(waiting, pool_.ptr + settled_at_ + settled_, waiting_);
    const std::uint32_t pairs = merge(pool_.ptr + settled_at_, waiting);
    pairs_ = pairs;
    std::uint64_t *const settled = waiting;
    std::swap(settled_at_, waiting_at_);
    const std::uint32_t count = waiting_;
    settled_ += count;
    waiting_ = 0;
    if (pairs == 0) return false;

    // Runs of one sort key; then the entries of the members that left go, and the offsets
    // of those that stay above `first` move down by the count of those that left below them.
    std::uint64_t *const flags = pool_.ptr + flags_at(room_);
    const std::size_t words = count / 64 + 1;
    std::memset(flags, 0, 2 * words * sizeof *flags);
    settle_runs(members, first, flags, settled, pairs);
    std::uint32_t gone = 0;
    for (std::size_t k = 0; k < words; ++k) {
        flags[2 * k + 1] = gone;
        gone += static_cast<std::uint32_t>(__builtin_popcountll(flags[2 * k]));
    }
    if (gone == 0) return false;
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < settled_; ++i) {
        const std::uint64_t entry = settled[i];
        const std::uint32_t offset = VORN_OFFSET_OF(entry);
        if (offset < first) {
            settled[kept++] = entry;
            continue;
        }
        const std::uint32_t bit = offset - first;
        const std::uint64_t word = flags[2 * (bit / 64)];
        if ((word >> (bit % 64) & 1) != 0) continue;
        const std::uint64_t below = word & ((std::uint64_t{1} << (bit % 64)) - 1);
        const std::uint32_t left = static_cast<std::uint32_t>(flags[2 * (bit / 64) + 1]) +
                                   static_cast<std::uint32_t>(__builtin_popcountll(below));
        settled[kept++] = (entry & hash_mask) | (offset - left);
    }
    settled_ = kept;
    // The members that stay move down over those that left, and the top ones after them.
    std::uint32_t to = first;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (VORN_IS_REMOVED(flags, i)) continue;
        if (to != first + i) {
            std::memcpy(static_cast<void *>(members + to), static_cast<const void *>(members + first + i), sizeof(Member));
        }
        ++to;
    }
    std::memmove(static_cast<void *>(members + to), static_cast<const void *>(members + first + count),
                 above * sizeof(Member));
    stack.length -= gone;
    return true;
}

#undef VORN_GIVE_VALUE
#undef VORN_SET_REMOVED
#undef VORN_IS_REMOVED
#undef VORN_SAME_KEY
#undef VORN_WORDS_OF
#undef VORN_OFFSET_OF
#undef VORN_SORT_KEY
#undef VORN_HASH_OF

}  // namespace vorn::json

// The deferred keys of a large object; see deferred_keys.hpp. An entry is one word:
// the top 40 bits of the key's hash above the member's offset. The settled entries
// are sorted by hash; the waiting ones are put in that order by stable radix passes
// (through the free tail of the settled list) and merged into the settled list from
// its end, where two neighbours with one hash are the only keys that may be alike.
// Those are told by their words, the member that came first holding the key; the
// entries and members of the repeats are then taken out, and the offsets of the
// members that stay made good for those that left below them.
#include "json/deferred_keys.hpp"

#include <algorithm>
#include <cstring>

namespace vorn::json {

namespace {

constexpr unsigned hash_shift = 24;  // an entry's hash bits, compared as one number
constexpr unsigned digit_bits = 10;
constexpr unsigned digit_passes = 4;  // 40 bits
constexpr std::size_t digit_count = std::size_t{1} << digit_bits;
constexpr std::uint64_t digit_mask = digit_count - 1;
// Fewer waiting entries than this are sorted by insertion.
constexpr std::uint32_t few = 256;
// Runs of one hash up to this length are compared pairwise; longer ones (keys chosen
// to share a hash) are sorted by their keys.
constexpr std::uint32_t short_run = 16;

constexpr std::uint64_t offset_bits = 0xffffff;

// The steps below are macros, not functions: metered code flushes at every call,
// inlined or not, and they run once per entry.
#define VORN_HASH_OF(entry) ((entry) >> hash_shift)
#define VORN_OFFSET_OF(entry) static_cast<std::uint32_t>((entry) & offset_bits)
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

// The flag words: per 64 waiting members, the removed ones' bits and the count before.
inline std::size_t flag_words(std::size_t room) { return 2 * (room / 64 + 1); }
inline std::size_t pool_words(std::size_t room) { return 2 * room + flag_words(room) + digit_count * digit_passes / 2; }

}  // namespace

void DeferredKeys::fit(std::size_t members) {
    if (members <= room_) return;
    pool_.reserve(pool_words(members) - pool_.length);
    pool_.length = pool_words(members);
    // The waiting entries move up with their list.
    std::memmove(pool_.ptr + members, pool_.ptr + room_, waiting_ * sizeof *pool_.ptr);
    room_ = members;
}

void DeferredKeys::release() {
    pool_.release();
    room_ = 0;
    settled_ = 0;
    waiting_ = 0;
}

// Stable, by hash: insertion for a few, else four radix passes of 10 bits, their
// counts taken in one reading.
void DeferredKeys::sort_waiting(std::uint64_t *waiting, std::uint64_t *scratch) {
    const std::uint32_t count = waiting_;
    if (count < few) {
        for (std::uint32_t i = 1; i < count; ++i) {
            const std::uint64_t moving = waiting[i];
            std::uint32_t j = i;
            for (; j > 0 && VORN_HASH_OF(waiting[j - 1]) > VORN_HASH_OF(moving); --j) waiting[j] = waiting[j - 1];
            waiting[j] = moving;
        }
        return;
    }
    auto *counts = reinterpret_cast<std::uint32_t *>(pool_.ptr + 2 * room_ + flag_words(room_));
    std::memset(counts, 0, digit_passes * digit_count * sizeof *counts);
    for (const std::uint64_t *at = waiting, *end = waiting + count; at != end; ++at) {
        const std::uint64_t entry = *at;
        ++counts[(entry >> hash_shift) & digit_mask];
        ++counts[digit_count + ((entry >> (hash_shift + digit_bits)) & digit_mask)];
        ++counts[2 * digit_count + ((entry >> (hash_shift + 2 * digit_bits)) & digit_mask)];
        ++counts[3 * digit_count + (entry >> (hash_shift + 3 * digit_bits))];
    }
    for (unsigned pass = 0; pass < digit_passes; ++pass) {
        std::uint32_t *places = counts + pass * digit_count;
        std::uint32_t place = 0;
        for (std::size_t digit = 0; digit < digit_count; ++digit) {
            const std::uint32_t here = places[digit];
            places[digit] = place;
            place += here;
        }
    }
    std::uint64_t *from = waiting, *to = scratch;
    for (unsigned pass = 0; pass < digit_passes; ++pass) {
        std::uint32_t *places = counts + pass * digit_count;
        const unsigned shift = hash_shift + pass * digit_bits;
        for (const std::uint64_t *at = from, *end = from + count; at != end; ++at) {
            to[places[(*at >> shift) & digit_mask]++] = *at;
        }
        std::uint64_t *const swap = from;
        from = to;
        to = swap;
    }
}

// A run of entries of one hash: each member, in the order they came (settled ones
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
            if (!VORN_SAME_KEY(members[other], members[offset])) continue;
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

bool DeferredKeys::settle(rt::List<Member> &stack, std::size_t base, std::size_t above) {
    if (waiting_ == 0) return false;
    Member *members = stack.ptr + base;
    const auto first = static_cast<std::uint32_t>(stack.length - base - above - waiting_);
    std::uint64_t *const settled = pool_.ptr;
    std::uint64_t *const waiting = pool_.ptr + room_;
    sort_waiting(waiting, settled + settled_);

    // Merged from the end; neighbours of one hash are noted.
    std::uint32_t s = settled_, w = waiting_;
    std::uint64_t *out = settled + settled_ + waiting_;
    std::uint64_t next = ~std::uint64_t{0};
    bool alike = false;
    while (w != 0 && s != 0) {
        const std::uint64_t a = settled[s - 1], b = waiting[w - 1];
        const bool take_settled = VORN_HASH_OF(a) > VORN_HASH_OF(b);
        const std::uint64_t entry = take_settled ? a : b;
        *--out = entry;
        alike |= VORN_HASH_OF(entry) == VORN_HASH_OF(next);
        next = entry;
        s -= take_settled ? 1 : 0;
        w -= take_settled ? 0 : 1;
    }
    while (w != 0) {
        const std::uint64_t entry = waiting[--w];
        *--out = entry;
        alike |= VORN_HASH_OF(entry) == VORN_HASH_OF(next);
        next = entry;
    }
    if (s != 0) alike |= VORN_HASH_OF(settled[s - 1]) == VORN_HASH_OF(next);
    const std::uint32_t count = waiting_;
    settled_ += count;
    waiting_ = 0;
    if (!alike) return false;

    // Runs of one hash; then the entries of the members that left go, and the offsets of
    // those that stay above `first` move down by the count of those that left below them.
    std::uint64_t *const flags = pool_.ptr + 2 * room_;
    const std::size_t words = count / 64 + 1;
    std::memset(flags, 0, 2 * words * sizeof *flags);
    for (std::uint32_t i = 0; i < settled_;) {
        std::uint32_t end = i + 1;
        while (end < settled_ && VORN_HASH_OF(settled[end]) == VORN_HASH_OF(settled[i])) ++end;
        if (end - i > 1) settle_run(members, first, flags, settled + i, end - i);
        i = end;
    }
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
#undef VORN_HASH_OF

}  // namespace vorn::json

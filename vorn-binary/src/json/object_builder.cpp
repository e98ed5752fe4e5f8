// Ordered insertion for objects being read; see object_builder.hpp for the layout.
#include "json/object_builder.hpp"

#include <cstring>
#include <utility>

#include "json/key_sort.hpp"

namespace vorn::json {

// Binary search among members[low, high) for the first key not before `key`; one
// more test tells whether it is `key` itself. Two inline keys order as their words
// read big-endian (the zero padding and the size in the tag byte order as the prefix
// rule does; see Text::compare), so a probe calls nothing unless a key is long.
ObjectBuilder::Slot ObjectBuilder::search(const Member *members, std::size_t low, std::size_t high,
                                          const Text &key) {
    const std::size_t end = high;
    const std::uint64_t *words = key.words_;
    const bool key_inline = (words[2] >> 63) != 0;
    const std::uint64_t k0 = __builtin_bswap64(words[0]);
    const std::uint64_t k1 = __builtin_bswap64(words[1]);
    const std::uint64_t k2 = __builtin_bswap64(words[2]);
    while (low < high) {
        std::size_t middle = low + (high - low) / 2;
        const std::uint64_t *probe = members[middle].key_text.words_;
        bool before;
        if (key_inline && (probe[2] >> 63) != 0) {
            std::uint64_t p0 = __builtin_bswap64(probe[0]);
            std::uint64_t p1 = __builtin_bswap64(probe[1]);
            std::uint64_t p2 = __builtin_bswap64(probe[2]);
            before = p0 != k0 ? p0 < k0 : p1 != k1 ? p1 < k1 : p2 < k2;
        } else {
            before = Text::compare(members[middle].key_text, key) < 0;
        }
        if (before) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low == end) return {false, low};
    const std::uint64_t *at = members[low].key_text.words_;
    bool found;
    if (key_inline && (at[2] >> 63) != 0) {
        found = at[0] == words[0] && at[1] == words[1] && at[2] == words[2];
    } else {
        found = Text::compare(members[low].key_text, key) == 0;
    }
    return {found, low};
}

// The repeat's value replaces that of the member already holding its key, whose
// earlier value goes at once; the repeated key goes too.
void ObjectBuilder::take_value(Member &holder, Member &repeat) {
    holder.value_data = static_cast<Value &&>(repeat.value_data);
    Text &key = repeat.key_text;
    if ((key.words_[2] >> 56) == 0 && key.words_[0] != 0) key.release_outside();
}

// The same for the top member, which leaves the stack.
void ObjectBuilder::take_value_and_drop_top(Member &holder, Member *top) {
    take_value(holder, *top);
    --stack_.length;
}

// The member read last sits on top of the stack. It stays there when its key follows
// every other (the usual case: nothing is moved); otherwise a small object moves it
// to its place, a large one starts indexing its keys, and a repeated key gives its
// value to the member already there and is released.
void ObjectBuilder::insert_top() {
    Member *top = stack_.ptr + stack_.length - 1;
    if (!ordered_ && descending_ == 0) {
        insert_indexed(top);
        return;
    }
    Text &key = top->key_text;
    if (descending_ != 0) {
        // Each key of a descending run is new if it precedes the one before it.
        if (Text::precedes(key, top[-1].key_text)) {
            ++descending_;
            return;
        }
        start_index();
        insert_indexed(top);
        return;
    }
    bool after_last = stack_.length - 1 == base_;
    if (!after_last) {
        const std::uint64_t *last = top[-1].key_text.words_;
        const std::uint64_t *words = key.words_;
        if (((last[2] & words[2]) >> 63) != 0) {
            std::uint64_t l0 = __builtin_bswap64(last[0]), k0 = __builtin_bswap64(words[0]);
            std::uint64_t l1 = __builtin_bswap64(last[1]), k1 = __builtin_bswap64(words[1]);
            std::uint64_t l2 = __builtin_bswap64(last[2]), k2 = __builtin_bswap64(words[2]);
            after_last = l0 != k0 ? l0 < k0 : l1 != k1 ? l1 < k1 : l2 < k2;
        } else {
            after_last = Text::compare(top[-1].key_text, key) < 0;
        }
    }
    if (after_last) return;
    std::size_t sorted = stack_.length - 1 - base_;
    if (sorted >= direct_insert_limit) {
        // A key before all others starts a descending run, which needs no index while
        // it lasts (texts written in reverse order); any other goes into the index.
        if (Text::precedes(key, stack_.ptr[base_].key_text)) {
            descending_ = 1;
            ordered_ = false;
            return;
        }
        start_index();
        insert_indexed(top);
        return;
    }
    Slot in_bulk = search(stack_.ptr, base_, stack_.length - 1, key);
    if (in_bulk.found) {
        take_value_and_drop_top(stack_.ptr[in_bulk.index], top);
        return;
    }
    // A small object takes the member in its place on the stack: moving a few members
    // costs less than an index. The member's bytes are held aside while the gap opens.
    alignas(Member) unsigned char held[sizeof(Member)];
    std::memcpy(held, static_cast<const void *>(top), sizeof(Member));
    Member *gap = stack_.ptr + in_bulk.index;
    std::memmove(static_cast<void *>(gap + 1), static_cast<const void *>(gap),
                 (stack_.length - 1 - in_bulk.index) * sizeof(Member));
    std::memcpy(static_cast<void *>(gap), held, sizeof(Member));
}

// The members below the top go into the trie in key order, so that each meets the
// finger leaf at its end: the descending run from its last member back, then the
// members in order below it.
void ObjectBuilder::start_index() {
    ordered_ = false;
    in_trie_ = true;
    const Member *members = stack_.ptr + base_;
    std::size_t below_top = stack_.length - 1 - base_;
    std::size_t in_order = below_top - descending_;
    for (std::size_t i = below_top; i > in_order; --i) {
        index_.insert(members, members[i - 1].key_text, static_cast<std::uint32_t>(i - 1));
    }
    for (std::size_t i = 0; i < in_order; ++i) {
        index_.insert(members, members[i].key_text, static_cast<std::uint32_t>(i));
    }
    descending_ = 0;
}

// The first `count` members on the stack, all different keys, go into the table,
// member 0 first (see KeyTable), and the trie is given up; a table they crowd hands
// them back to it, for good. While none of them holds storage, they wait among the
// deferred keys instead (see DeferredKeys).
void ObjectBuilder::switch_to_table(std::size_t count) {
    index_.cut_back();
    in_trie_ = false;
    pending_ = 0;
    const Member *members = stack_.ptr + base_;
    bool storage = false;
    for (std::size_t i = 0; i < count; ++i) storage = storage || VORN_MEMBER_HOLDS_STORAGE(members[i]);
    if (!storage && count < DeferredKeys::max_members && deferred_.pool_.length == 0) {
        // Their keys are all different: they wait, as if just read.
        deferring_ = true;
        deferred_.fit(stack_.capacity - base_);
        deferred_.plan_key_order(members, count);
        for (std::size_t i = 0; i < count; ++i) VORN_DEFER_MEMBER(deferred_, members[i], static_cast<std::uint32_t>(i));
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (table_.insert(members, members[i].key_text, static_cast<std::uint32_t>(i)) == KeyTable::crowded) {
            move_to_trie(count);
            return;
        }
    }
}

// In the order they arrived: the trie costs the same in any order.
void ObjectBuilder::move_to_trie(std::size_t count) {
    table_.cut_back();
    in_trie_ = true;
    crowded_ = true;
    const Member *members = stack_.ptr + base_;
    for (std::size_t i = 0; i < count; ++i) index_.insert(members, members[i].key_text, static_cast<std::uint32_t>(i));
}

std::uint32_t ObjectBuilder::insert_crowded(std::uint32_t offset) {
    move_to_trie(offset);
    const Member *members = stack_.ptr + base_;
    return index_.insert(members, members[offset].key_text, offset);
}

// A place in the key filter for a text: its first 16 bytes (zero-padded when
// inline, where the size is in the tag byte) and its size, mixed by multiplication.
#define VORN_FILTER_PLACE(text, shift, place)                                                          \
    do {                                                                                             \
        std::uint64_t a_, b_, size_;                                                                 \
        if (((text).words_[2] >> 63) != 0) {                                                         \
            a_ = (text).words_[0];                                                                   \
            b_ = (text).words_[1];                                                                   \
            size_ = ((text).words_[2] >> 56) & 0x7f;                                                 \
        } else {                                                                                     \
            std::memcpy(&a_, reinterpret_cast<const void *>((text).words_[1]), 8);                   \
            std::memcpy(&b_, reinterpret_cast<const unsigned char *>((text).words_[1]) + 8, 8);      \
            size_ = (text).words_[2];                                                                \
        }                                                                                            \
        (place) = (((a_ * 0x9e3779b97f4a7c15ull) ^ b_ ^ size_) * 0xc2b2ae3d27d4eb4full) >> (shift);  \
    } while (false)

// Room for 64 bits per member and at least 1024, cleared, then the bit of every
// member below the top; the filter grows again at 16 bits per member. A filter that
// exists is the top one in the pool: those of nested objects are gone by now.
void ObjectBuilder::rebuild_filter(std::size_t members) {
    std::uint32_t log_bits = 10;
    while ((std::size_t{1} << log_bits) < 64 * (members + 1)) ++log_bits;
    const std::size_t words = (std::size_t{1} << log_bits) / 64;
    if (filter_shift_ == 0) filter_base_ = filter_pool_.length;
    filter_pool_.length = filter_base_;
    filter_pool_.reserve(words);
    std::uint64_t *bits = filter_pool_.ptr + filter_base_;
    std::memset(bits, 0, words * sizeof *bits);
    filter_pool_.length = filter_base_ + words;
    filter_shift_ = 64 - log_bits;
    filter_limit_ = (std::size_t{1} << log_bits) / 16;
    const Member *member = stack_.ptr + base_;
    for (const Member *end = member + members; member != end; ++member) {
        std::uint64_t place;
        VORN_FILTER_PLACE(member->key_text, filter_shift_, place);
        bits[place >> 6] |= std::uint64_t{1} << (place & 63);
    }
}

bool ObjectBuilder::mark_in_filter(const Member *top) {
    const std::size_t below = stack_.length - 1 - base_;
    if (filter_shift_ == 0 || below >= filter_limit_) rebuild_filter(below);
    std::uint64_t place;
    VORN_FILTER_PLACE(top->key_text, filter_shift_, place);
    std::uint64_t &word = filter_pool_.ptr[filter_base_ + (place >> 6)];
    const std::uint64_t bit = std::uint64_t{1} << (place & 63);
    const bool marked = (word & bit) != 0;
    word |= bit;
    return marked;
}

void ObjectBuilder::cut_back_filter() {
    if (filter_shift_ == 0) return;
    if (filter_base_ == 0) {
        filter_pool_.release();
    } else {
        filter_pool_.length = filter_base_;
    }
    filter_shift_ = 0;
}

#undef VORN_FILTER_PLACE

// Member offsets in the index take 31 bits: an object of 2^31 members would take a
// text of tens of gigabytes. While the keys follow no order, a key certainly new waits
// with the others in the group; one that may be there goes in at once with them.
void ObjectBuilder::insert_indexed(Member *top) {
    if (in_trie_ && trie_outrun()) switch_to_table(stack_.length - 1 - base_);
    if (deferring_) {
        const std::size_t offset = stack_.length - 1 - base_;
        if (!VORN_MEMBER_HOLDS_STORAGE(*top) && offset < DeferredKeys::max_members) {
            VORN_DEFER_MEMBER(deferred_, *top, static_cast<std::uint32_t>(offset));
            return;
        }
        top = stop_deferring(1);
    }
    if (!in_trie_) {
        const std::size_t offset = stack_.length - 1 - base_;
        if (offset >= KeyTable::max_members) rt::capacity_overflow();
        Member *members = stack_.ptr + base_;
        const auto at = static_cast<std::uint32_t>(offset);
        std::uint32_t holder = table_.insert(members, top->key_text, at);
        if (holder == KeyTable::crowded) holder = insert_crowded(at);
        if (holder != KeyTable::absent) take_value_and_drop_top(members[holder], top);
        return;
    }
    const bool waiting = pending_ != 0 || index_.unordered();
    if (waiting || filter_shift_ != 0) {
        const bool maybe_there = mark_in_filter(top);
        if (waiting) {
            ++pending_;
            if (maybe_there || pending_ == group) index_pending();
            return;
        }
    }
    std::size_t offset = stack_.length - 1 - base_;
    if (offset >= KeyIndex::max_members) rt::capacity_overflow();
    Member *members = stack_.ptr + base_;
    std::uint32_t holder = index_.insert(members, top->key_text, static_cast<std::uint32_t>(offset));
    if (holder != KeyIndex::absent) take_value_and_drop_top(members[holder], top);
}

Member *ObjectBuilder::stop_deferring(std::size_t above) {
    deferred_.settle(stack_, base_, above);
    deferring_ = false;
    const Member *members = stack_.ptr + base_;
    table_.reserve(deferred_.settled());
    bool crowded = false;
    deferred_.for_each_settled([&](std::uint32_t offset) {
        crowded = crowded || table_.insert(members, members[offset].key_text, offset) == KeyTable::crowded;
    });
    deferred_.release();
    if (crowded) move_to_trie(stack_.length - base_ - above);
    return stack_.ptr + stack_.length - 1;
}

bool ObjectBuilder::index_waiting() {
    Member *members = stack_.ptr + base_;
    const std::size_t end = stack_.length - base_;
    const std::size_t first = end - pending_;
    pending_ = 0;
    if (end > KeyIndex::max_members) rt::capacity_overflow();
    std::uint32_t stops[KeyIndex::group_limit];
    index_.prefetch_paths(members + first, static_cast<std::uint32_t>(end - first), stops);
    std::size_t kept = first;
    for (std::size_t read = first; read != end; ++read) {
        if (read != kept) std::memcpy(static_cast<void *>(members + kept), static_cast<const void *>(members + read), sizeof(Member));
        std::uint32_t holder =
            index_.insert(members, members[kept].key_text, static_cast<std::uint32_t>(kept), stops[read - first]);
        if (holder == KeyIndex::absent) {
            ++kept;
            continue;
        }
        take_value(members[holder], members[kept]);
    }
    stack_.length = base_ + kept;
    return kept != end;
}

// Moves the members off the stack into `storage`, room for all of them, in key order.
// The reader takes the storage and writes the object's list header itself: an object
// made and moved through its functions would be several flushes in metered code.
void ObjectBuilder::finish_into(Member *storage) {
    std::size_t count = stack_.length - base_;
    if (count != 0) {
        if (descending_ != 0) {
            // The run in reverse, then the members in order below it.
            const Member *members = stack_.ptr + base_;
            Member *out = storage;
            for (std::size_t i = count; i > count - descending_; --i) {
                std::memcpy(static_cast<void *>(out++), static_cast<const void *>(members + i - 1), sizeof(Member));
            }
            relocate_bitwise(out, members, count - descending_);
            descending_ = 0;
        } else if (ordered_) {
            relocate_bitwise(storage, stack_.ptr + base_, count);
        } else if (!in_trie_) {
            // Keys deferred in key order are settled in that order: they need only be
            // copied out.
            const bool in_order = deferring_ && deferred_.in_key_order() && deferred_.waiting() == 0 &&
                                  deferred_.settled() == count;
            if (in_order) deferred_.copy_in_key_order(stack_.ptr + base_, storage);
            if (deferring_) {
                deferred_.release();
                deferring_ = false;
            }
            table_.cut_back();
            if (!in_order) KeySort::sort_members(stack_.ptr + base_, count, storage);
        } else {
            index_.gather(stack_.ptr + base_, storage);
            index_.cut_back();
            cut_back_filter();
            in_trie_ = false;
            crowded_ = false;
        }
    }
    stack_.length = base_;
}

}  // namespace vorn::json

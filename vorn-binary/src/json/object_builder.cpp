// Ordered insertion for objects being read; see object_builder.hpp for the layout.
#include "json/object_builder.hpp"

#include <cstring>
#include <utility>

namespace vorn::json {

namespace {

constexpr std::size_t direct_insert_limit = 16;

}  // namespace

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

// Builds the member in raw storage from the bytes of the key and value, as moves
// would, and leaves both sources empty.
void ObjectBuilder::place(Member *slot, Text &key, Value &value) noexcept {
    std::memcpy(static_cast<void *>(&slot->key_text), static_cast<const void *>(&key), sizeof(Text));
    std::memcpy(static_cast<void *>(&slot->value_data), static_cast<const void *>(&value), sizeof(Value));
    key.words_[2] = Text::inline_tag_word;
    value.kind_ = Value::Kind::null;
}

// Opens a gap at `index` by moving the tail bitwise, then builds the member there.
void ObjectBuilder::insert_at(rt::List<Member> &members, std::size_t index, Text &key, Value &value) {
    if (members.length == members.capacity) members.reserve(1);
    Member *gap = members.ptr + index;
    std::memmove(static_cast<void *>(gap + 1), static_cast<const void *>(gap), (members.length - index) * sizeof(Member));
    place(gap, key, value);
    ++members.length;
}

// The member read last sits on top of the stack. It stays there when its key follows
// every other (the usual case: nothing is moved); otherwise it leaves the top for its
// place, and a repeated key gives its value to the member already there and is released.
void ObjectBuilder::insert_top() {
    Member *top = stack_.ptr + stack_.length - 1;
    Text &key = top->key_text;
    Value &value = top->value_data;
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
    if (after_last && recent_.length == 0) return;
    std::size_t bulk_end = stack_.length - 1;
    Slot in_bulk = after_last ? Slot{false, bulk_end} : search(stack_.ptr, base_, bulk_end, key);
    if (!in_bulk.found) {
        Slot in_recent = search(recent_.ptr, 0, recent_.length, key);
        if (!in_recent.found) {
            // A small object takes the member in its place on the stack: moving a few
            // members costs less than a side list of its own, which would be a block per
            // object. The member's bytes are held aside while the gap opens over it.
            std::size_t sorted = bulk_end - base_;
            if (in_bulk.index == bulk_end) return;
            if (recent_.length == 0 && sorted < direct_insert_limit) {
                alignas(Member) unsigned char held[sizeof(Member)];
                std::memcpy(held, static_cast<const void *>(top), sizeof(Member));
                Member *gap = stack_.ptr + in_bulk.index;
                std::memmove(static_cast<void *>(gap + 1), static_cast<const void *>(gap),
                             (bulk_end - in_bulk.index) * sizeof(Member));
                std::memcpy(static_cast<void *>(gap), held, sizeof(Member));
                return;
            }
            insert_at(recent_, in_recent.index, key, value);
            --stack_.length;  // the top was left an empty key and a null value
            // The side list is merged once it outgrows about the square root of the rest
            // (at least 16); the bound is worked out here, as a call would be a flush per
            // out-of-order key.
            std::size_t root = 16;
            while (root * root < sorted) root *= 2;
            if (recent_.length > root) merge_recent();
            return;
        }
        recent_.ptr[in_recent.index].value_data = static_cast<Value &&>(value);
    } else {
        stack_.ptr[in_bulk.index].value_data = static_cast<Value &&>(value);
    }
    // The earlier value went at once; the repeated key goes now, and the top with it.
    if ((key.words_[2] >> 56) == 0 && key.words_[0] != 0) key.release_outside();
    --stack_.length;
}

// Merges from the back into room reserved on the stack; members move bitwise,
// so the side list is emptied by forgetting its elements, not destroying them.
// The loop orders inline keys on their words and calls only for long keys.
void ObjectBuilder::merge_recent() {
    if (recent_.length == 0) return;
    stack_.reserve(recent_.length);
    Member *bulk = stack_.ptr + stack_.length;
    Member *bulk_begin = stack_.ptr + base_;
    const Member *side = recent_.ptr + recent_.length;
    const Member *side_begin = recent_.ptr;
    Member *out = bulk + recent_.length;
    while (side != side_begin) {
        bool take_bulk = false;
        if (bulk != bulk_begin) {
            const std::uint64_t *b = bulk[-1].key_text.words_;
            const std::uint64_t *s = side[-1].key_text.words_;
            if (((b[2] & s[2]) >> 63) != 0) {
                std::uint64_t b0 = __builtin_bswap64(b[0]), s0 = __builtin_bswap64(s[0]);
                std::uint64_t b1 = __builtin_bswap64(b[1]), s1 = __builtin_bswap64(s[1]);
                std::uint64_t b2 = __builtin_bswap64(b[2]), s2 = __builtin_bswap64(s[2]);
                take_bulk = b0 != s0 ? b0 > s0 : b1 != s1 ? b1 > s1 : b2 > s2;
            } else {
                take_bulk = Text::compare(bulk[-1].key_text, side[-1].key_text) > 0;
            }
        }
        const Member *from = take_bulk ? --bulk : --side;
        std::memcpy(static_cast<void *>(--out), static_cast<const void *>(from), sizeof(Member));
    }
    stack_.length += recent_.length;
    recent_.length = 0;
}

Object ObjectBuilder::finish() {
    merge_recent();
    recent_.release();
    return Object::from_sorted(pop_exact(stack_, stack_.length - base_));
}

// Moves the members off the stack into storage of their exact size and returns it,
// for the reader to write the object's list header itself: an object made and moved
// through its functions would be several flushes in metered code per object read. The
// side list, empty after the merge, is released by the destructor.
Member *ObjectBuilder::finish_storage(std::size_t &count) {
    if (recent_.length != 0) merge_recent();
    count = stack_.length - base_;
    Member *storage = reinterpret_cast<Member *>(alignof(Member));
    if (count != 0) {
        storage = static_cast<Member *>(rt::allocate(count * sizeof(Member), alignof(Member)));
        relocate_bitwise(storage, stack_.ptr + base_, count);
    }
    stack_.length = base_;
    return storage;
}

}  // namespace vorn::json

// Ordered insertion for objects being read; see object_builder.hpp for the layout.
#include "json/object_builder.hpp"

#include <cstring>
#include <new>
#include <utility>

namespace vorn::json {

namespace {

struct Slot {
    bool found;
    std::size_t index;  // of the key when found, else where it would go
};

// Binary search among members[low, high) for the first key not before `key`, on
// the lists' raw fields; one more test tells whether it is `key` itself. Inline keys
// are ordered on their words, so a probe calls nothing.
Slot search(const rt::List<Member> &members, std::size_t low, std::size_t high, const Text &key) {
    const Member *base = members.ptr;
    const std::size_t end = high;
    while (low < high) {
        std::size_t middle = low + (high - low) / 2;
        if (Text::precedes(base[middle].key_text, key)) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    bool found = low != end && !Text::precedes(key, base[low].key_text);
    return {found, low};
}

// Opens a gap at `index` by moving the tail bitwise, then builds the member there.
void insert_at(rt::List<Member> &members, std::size_t index, Member &&member) {
    members.reserve(1);
    Member *gap = members.data() + index;
    std::memmove(static_cast<void *>(gap + 1), static_cast<const void *>(gap), (members.size() - index) * sizeof(Member));
    ::new (static_cast<void *>(gap)) Member(std::move(member));
    ++members.length;
}

constexpr std::size_t direct_insert_limit = 16;

std::size_t recent_bound(std::size_t bulk) {
    std::size_t root = 16;
    while (root * root < bulk) root *= 2;
    return root;
}

}  // namespace

void ObjectBuilder::insert(Text &&key, Value &&value) {
    bool after_last = sorted_size() == 0 || Text::precedes(stack_.ptr[stack_.length - 1].key_text, key);
    if (after_last && recent_.empty()) {
        stack_.emplace_back(Member{std::move(key), std::move(value)});
        return;
    }
    Slot in_bulk = after_last ? Slot{false, stack_.size()} : search(stack_, base_, stack_.size(), key);
    if (in_bulk.found) {
        stack_.ptr[in_bulk.index].value_data = std::move(value);
        return;
    }
    Slot in_recent = search(recent_, 0, recent_.size(), key);
    if (in_recent.found) {
        recent_.ptr[in_recent.index].value_data = std::move(value);
        return;
    }
    if (in_bulk.index == stack_.size()) {
        stack_.emplace_back(Member{std::move(key), std::move(value)});
        return;
    }
    // A small object takes the member in its place on the stack: moving a few members
    // costs less than a side list of its own, which would be a block per object.
    if (recent_.empty() && sorted_size() < direct_insert_limit) {
        insert_at(stack_, in_bulk.index, Member{std::move(key), std::move(value)});
        return;
    }
    insert_at(recent_, in_recent.index, Member{std::move(key), std::move(value)});
    if (recent_.size() > recent_bound(sorted_size())) merge_recent();
}

// Merges from the back into room reserved on the stack; members move bitwise,
// so the side list is emptied by forgetting its elements, not destroying them.
// The loop works on raw pointers and calls only Text::compare and memcpy.
void ObjectBuilder::merge_recent() {
    if (recent_.length == 0) return;
    stack_.reserve(recent_.length);
    Member *bulk = stack_.ptr + stack_.length;
    Member *bulk_begin = stack_.ptr + base_;
    const Member *side = recent_.ptr + recent_.length;
    const Member *side_begin = recent_.ptr;
    Member *out = bulk + recent_.length;
    while (side != side_begin) {
        bool take_bulk = bulk != bulk_begin && Text::compare(bulk[-1].key_text, side[-1].key_text) > 0;
        const Member *from = take_bulk ? --bulk : --side;
        std::memcpy(static_cast<void *>(--out), static_cast<const void *>(from), sizeof(Member));
    }
    stack_.length += recent_.length;
    recent_.length = 0;
}

Object ObjectBuilder::finish() {
    merge_recent();
    recent_.release();
    return Object::from_sorted(pop_exact(stack_, sorted_size()));
}

}  // namespace vorn::json

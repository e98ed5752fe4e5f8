// Ordered insertion for objects being read; see object_builder.hpp for the layout.
#include "json/object_builder.hpp"

#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace vorn::json {

namespace {

struct Slot {
    bool found;
    std::size_t index;  // of the key when found, else where it would go
};

// Binary search among members[low, high).
Slot search(const rt::List<Member> &members, std::size_t low, std::size_t high, std::string_view key) {
    while (low < high) {
        std::size_t middle = low + (high - low) / 2;
        int order = compare_keys(members[middle].key(), key);
        if (order == 0) return {true, middle};
        if (order < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return {false, low};
}

// Opens a gap at `index` by moving the tail bitwise, then builds the member there.
void insert_at(rt::List<Member> &members, std::size_t index, Member &&member) {
    members.reserve(1);
    Member *gap = members.data() + index;
    std::memmove(static_cast<void *>(gap + 1), static_cast<const void *>(gap), (members.size() - index) * sizeof(Member));
    ::new (static_cast<void *>(gap)) Member(std::move(member));
    ++members.length;
}

std::size_t recent_bound(std::size_t bulk) {
    std::size_t root = 16;
    while (root * root < bulk) root *= 2;
    return root;
}

}  // namespace

void ObjectBuilder::insert(rt::String &&key, Value &&value) {
    std::string_view name{key.data(), key.size()};
    bool after_last = sorted_size() == 0 || compare_keys(stack_.back().key(), name) < 0;
    if (after_last && recent_.empty()) {
        stack_.emplace_back(Member{std::move(key), std::move(value)});
        return;
    }
    Slot in_bulk = after_last ? Slot{false, stack_.size()} : search(stack_, base_, stack_.size(), name);
    if (in_bulk.found) {
        stack_[in_bulk.index].value_data = std::move(value);
        return;
    }
    Slot in_recent = search(recent_, 0, recent_.size(), name);
    if (in_recent.found) {
        recent_[in_recent.index].value_data = std::move(value);
        return;
    }
    if (in_bulk.index == stack_.size()) {
        stack_.emplace_back(Member{std::move(key), std::move(value)});
        return;
    }
    insert_at(recent_, in_recent.index, Member{std::move(key), std::move(value)});
    if (recent_.size() > recent_bound(sorted_size())) merge_recent();
}

// Merges from the back into room reserved on the stack; members move bitwise,
// so the side list is emptied by forgetting its elements, not destroying them.
void ObjectBuilder::merge_recent() {
    if (recent_.empty()) return;
    stack_.reserve(recent_.size());
    std::size_t bulk = stack_.size();
    std::size_t side = recent_.size();
    std::size_t out = bulk + side;
    while (side > 0) {
        bool take_bulk = bulk > base_ && compare_keys(stack_[bulk - 1].key(), recent_[side - 1].key()) > 0;
        const Member *from = take_bulk ? &stack_[--bulk] : &recent_[--side];
        std::memcpy(static_cast<void *>(stack_.data() + --out), static_cast<const void *>(from), sizeof(Member));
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

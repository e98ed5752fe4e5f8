// Builds an object member by member as the text is read: each member goes in
// at once, and a repeated key keeps its place and takes the new value.
#pragma once

#include <cstddef>
#include <cstring>

#include "json/value.hpp"
#include "runtime/list.hpp"

namespace vorn::json {

// The members are gathered on the reader's member stack, above those of the
// enclosing objects, and move to storage of their exact size when the object
// ends. Keys usually arrive in order and are appended. One that does not is put
// in its place on the stack while the object has fewer than 16 members; in larger
// objects such keys go into a short sorted side list that is merged in once it
// outgrows about the square root of the rest, so hostile key orders cost
// O(n sqrt n) moves, not O(n^2).
class ObjectBuilder {
  public:
    explicit ObjectBuilder(rt::List<Member> &stack) : stack_(stack), base_(stack.length) {}
    ObjectBuilder(const ObjectBuilder &) = delete;
    ObjectBuilder &operator=(const ObjectBuilder &) = delete;
    // An unfinished object's members stay on the stack, which releases them.

    // Only while this is the innermost object being built. insert_top takes the member
    // just read on top of the stack, above this object's members, into its place.
    void insert_top();
    Object finish();
    // The same as storage of `count` members, which the caller adopts.
    Member *finish_storage(std::size_t &count);

  private:
    struct Slot {
        bool found;
        std::size_t index;  // of the key when found, else where it would go
    };

    // Metered code flushes at every call, inlined or not: the per-member steps below
    // read the lists' raw fields and order inline keys on their words in place.
    static Slot search(const Member *members, std::size_t low, std::size_t high, const Text &key);
    static void place(Member *slot, Text &key, Value &value) noexcept;
    static void insert_at(rt::List<Member> &members, std::size_t index, Text &key, Value &value);
    void merge_recent();

    rt::List<Member> &stack_;
    std::size_t base_;         // the first of this object's members on the stack, in key order
    rt::List<Member> recent_;  // out-of-order arrivals, in key order; no key in both
};

// Copies the bytes of `count` elements. Most containers hold a handful, and a call of
// memcpy for each would cost more than the copy: up to four elements are copied by
// fixed-size moves.
template <typename T>
void relocate_bitwise(T *to, const T *from, std::size_t count) {
    auto *out = static_cast<void *>(to);
    const auto *in = static_cast<const void *>(from);
    switch (count) {
        case 0: return;
        case 1: std::memcpy(out, in, sizeof(T)); return;
        case 2: std::memcpy(out, in, 2 * sizeof(T)); return;
        case 3: std::memcpy(out, in, 3 * sizeof(T)); return;
        case 4: std::memcpy(out, in, 4 * sizeof(T)); return;
        default: std::memcpy(out, in, count * sizeof(T)); return;
    }
}

// Moves the last `count` elements of `stack` bitwise into a list of exactly that size.
template <typename T>
rt::List<T> pop_exact(rt::List<T> &stack, std::size_t count) {
    rt::List<T> exact = rt::List<T>::with_capacity(count);
    std::size_t base = stack.size() - count;
    relocate_bitwise(exact.data(), stack.data() + base, count);
    exact.length = count;
    stack.length = base;
    return exact;
}

}  // namespace vorn::json

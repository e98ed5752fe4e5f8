// The growable list of every module-side record: a 24-byte header of
// capacity, pointer and length, exactly as it crosses the module boundary.
// Empty lists hold no storage (capacity 0, an aligned dangling pointer).
// Storage comes from the host allocator and grows from 4 elements (8 for
// one-byte elements), doubling; elements are relocated bitwise on growth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "runtime/alloc.hpp"
#include "runtime/panic.hpp"

namespace vorn::rt {

// Types whose objects may be moved by copying their bytes (no self-pointers).
template <typename T>
struct is_trivially_relocatable : std::is_trivially_copyable<T> {};

template <typename T>
struct List {
    static_assert(is_trivially_relocatable<T>::value, "List relocates its elements bitwise");

    std::uint64_t capacity = 0;
    T *ptr = reinterpret_cast<T *>(alignof(T));  // what rt::dangling gives; see forget()
    std::uint64_t length = 0;

    List() = default;
    List(const List &) = delete;
    List &operator=(const List &) = delete;
    // Moves leave the source empty without calling forget(): a move is one flush in
    // metered code, not two.
    List(List &&other) noexcept : capacity(other.capacity), ptr(other.ptr), length(other.length) {
        other.capacity = 0;
        other.ptr = reinterpret_cast<T *>(alignof(T));
        other.length = 0;
    }
    List &operator=(List &&other) noexcept {
        if (this != &other) {
            release();
            capacity = other.capacity;
            ptr = other.ptr;
            length = other.length;
            other.capacity = 0;
            other.ptr = reinterpret_cast<T *>(alignof(T));
            other.length = 0;
        }
        return *this;
    }
    // Nothing is reset: the list is gone. Calls nothing for an empty list of trivially
    // destructible elements (the moved-from lists of every value read).
    ~List() {
        if constexpr (!std::is_trivially_destructible_v<T>) {
            for (std::uint64_t i = length; i > 0; --i) ptr[i - 1].~T();
        }
        if (capacity != 0) deallocate(ptr, static_cast<std::size_t>(capacity) * sizeof(T), alignof(T));
    }

    // Storage for exactly `count` elements, none in use.
    static List with_capacity(std::size_t count) {
        List list;
        if (count != 0) {
            if (count > max_count) capacity_overflow();
            list.ptr = static_cast<T *>(allocate(count * sizeof(T), alignof(T)));
            list.capacity = count;
        }
        return list;
    }

    // `count` elements whose bytes are all zero, taken as one zero-filled request.
    static List zeroed(std::size_t count) {
        static_assert(std::is_trivially_default_constructible_v<T>);
        List list;
        if (count != 0) {
            if (count > max_count) capacity_overflow();
            list.ptr = static_cast<T *>(allocate_zeroed(count * sizeof(T), alignof(T)));
            list.capacity = count;
            list.length = count;
        }
        return list;
    }

    // Adopts storage of `count` elements that came from the allocator interface.
    static List from_raw(T *storage, std::size_t capacity, std::size_t length) {
        List list;
        list.ptr = storage;
        list.capacity = capacity;
        list.length = length;
        return list;
    }

    std::size_t size() const { return length; }
    bool empty() const { return length == 0; }
    T *data() { return ptr; }
    const T *data() const { return ptr; }
    T *begin() { return ptr; }
    T *end() { return ptr + length; }
    const T *begin() const { return ptr; }
    const T *end() const { return ptr + length; }
    std::span<T> span() { return {ptr, static_cast<std::size_t>(length)}; }
    std::span<const T> span() const { return {ptr, static_cast<std::size_t>(length)}; }

    T &operator[](std::size_t index) { return ptr[index]; }
    const T &operator[](std::size_t index) const { return ptr[index]; }
    // Bounds-checked access: an index past the end is an index-out-of-range panic.
    T &at(std::size_t index) {
        if (index >= length) index_out_of_range(index, length);
        return ptr[index];
    }
    const T &at(std::size_t index) const {
        if (index >= length) index_out_of_range(index, length);
        return ptr[index];
    }
    T &back() { return ptr[length - 1]; }

    // Arguments are forwarded by casts, not std::forward or std::move: in metered code
    // each of those is a function, so a flush per element.
    template <typename... Args>
    T &emplace_back(Args &&...args) {
        if (length == capacity) grow_for(length + 1);
        T *slot = ::new (static_cast<void *>(ptr + length)) T(static_cast<Args &&>(args)...);
        ++length;
        return *slot;
    }
    void push_back(T value) { emplace_back(static_cast<T &&>(value)); }

    void pop_back() {
        --length;
        ptr[length].~T();
    }

    // Drops the elements from `new_length` on; the storage stays. Elements without a
    // destructor are dropped at once, not one call each.
    void truncate(std::size_t new_length) {
        if constexpr (std::is_trivially_destructible_v<T>) {
            if (length > new_length) length = new_length;
        } else {
            while (length > new_length) pop_back();
        }
    }
    void clear() { truncate(0); }

    // Makes room for `additional` more elements, growing as a push would.
    void reserve(std::size_t additional) {
        if (capacity - length < additional) {
            std::size_t required;
            if (__builtin_add_overflow(static_cast<std::size_t>(length), additional, &required)) capacity_overflow();
            grow_for(required);
        }
    }

    // Elements and storage are released; the list is empty afterwards.
    void release() noexcept {
        if constexpr (!std::is_trivially_destructible_v<T>) {
            for (std::uint64_t i = length; i > 0; --i) ptr[i - 1].~T();
        }
        if (capacity != 0) deallocate(ptr, static_cast<std::size_t>(capacity) * sizeof(T), alignof(T));
        forget();
    }

    // Hands the storage over to the caller: the list forgets it without releasing it.
    // The empty address is written out rather than taken from rt::dangling: a noexcept
    // function that calls one not declared so is compiled as a call in some translation
    // units and as an invoke with a terminate pad in others (depending on whether the
    // callee was emitted first), so copies of one inline function would differ in cost,
    // and which copy runs depends on inlining. Calling nothing also spares metered code
    // a flush on every move.
    void forget() noexcept {
        capacity = 0;
        ptr = reinterpret_cast<T *>(alignof(T));
        length = 0;
    }

  private:
    static constexpr std::size_t min_capacity = sizeof(T) == 1 ? 8 : 4;
    // The most elements whose bytes stay within the signed size range. Limits are
    // constants, not std::numeric_limits calls: in metered code every call of even
    // a constexpr function is a flush.
    static constexpr std::size_t max_count = static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T);

    // The one call on the growth path is the reallocation itself.
    void grow_for(std::size_t required) {
        const std::size_t doubled = capacity > SIZE_MAX / 2 ? SIZE_MAX : static_cast<std::size_t>(capacity) * 2;
        std::size_t new_capacity = doubled > required ? doubled : required;
        if (new_capacity < min_capacity) new_capacity = min_capacity;
        if (new_capacity > max_count) capacity_overflow();
        ptr = static_cast<T *>(reallocate(ptr, static_cast<std::size_t>(capacity) * sizeof(T), alignof(T),
                                          new_capacity * sizeof(T)));
        capacity = new_capacity;
    }
};

template <typename T>
struct is_trivially_relocatable<List<T>> : std::true_type {};

// Bytes of text; not terminated.
using String = List<char>;

// A copy of `text` in storage of its own.
String make_string(const char *text, std::size_t size);
String make_string(std::span<const char> text);
inline String make_string(const char *text) { return make_string({text, std::strlen(text)}); }

}  // namespace vorn::rt

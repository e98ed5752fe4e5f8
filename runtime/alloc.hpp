// The module's only road to the heap: thin wrappers over the host's allocator
// interface that skip zero-byte requests and turn a null result into a call of
// the host's failure handler.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace vorn::rt {

// A block of `size` bytes at `align`; never null. `size` 0 yields an aligned dangling address.
void *allocate(std::size_t size, std::size_t align);
void *allocate_zeroed(std::size_t size, std::size_t align);
// Resizes a block taken above; either size may be 0 (then it allocates or releases).
void *reallocate(void *ptr, std::size_t old_size, std::size_t align, std::size_t new_size);
// Releases a block taken above; a `size` of 0 is a no-op. Declared noexcept so that
// the destructors calling it (noexcept themselves) compile to the same call everywhere.
void deallocate(void *ptr, std::size_t size, std::size_t align) noexcept;

// A non-null address aligned for `align`, never dereferenced: what empty storage points at.
inline void *dangling(std::size_t align) { return reinterpret_cast<void *>(align); }

// Raised when a size computation leaves the range an allocation may have.
[[noreturn]] void capacity_overflow();

// Single objects on the host's heap, released with their exact size and alignment.
template <typename T, typename... Args>
T *create(Args &&...args) {
    void *memory = allocate(sizeof(T), alignof(T));
    return ::new (memory) T(static_cast<Args &&>(args)...);
}

template <typename T>
void destroy(T *object) noexcept {
    if (object == nullptr) return;
    object->~T();
    deallocate(object, sizeof(T), alignof(T));
}

}  // namespace vorn::rt

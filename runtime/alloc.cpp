#include "runtime/alloc.hpp"

#include <cstdint>

#include "runtime/panic.hpp"
#include "vorn/module_abi.h"

namespace vorn::rt {

namespace {

// No block may exceed the signed size range, whatever the allocator would accept.
constexpr std::size_t max_block_size = static_cast<std::size_t>(PTRDIFF_MAX);

}  // namespace

// Each entry point checks and forwards in its own body: metered code pays a flush
// at every function's return, so helpers shared between them would cost one each.

void *allocate(std::size_t size, std::size_t align) {
    if (size == 0) return reinterpret_cast<void *>(align);
    if (size > max_block_size - (align - 1)) capacity_overflow();
    void *block = __vorn_alloc(size, align);
    if (block == nullptr) __vorn_alloc_error_handler(size, align);
    return block;
}

void *allocate_zeroed(std::size_t size, std::size_t align) {
    if (size == 0) return reinterpret_cast<void *>(align);
    if (size > max_block_size - (align - 1)) capacity_overflow();
    void *block = __vorn_alloc_zeroed(size, align);
    if (block == nullptr) __vorn_alloc_error_handler(size, align);
    return block;
}

void *reallocate(void *ptr, std::size_t old_size, std::size_t align, std::size_t new_size) {
    if (new_size == 0) {
        if (old_size != 0) __vorn_dealloc(ptr, old_size, align);
        return reinterpret_cast<void *>(align);
    }
    if (new_size > max_block_size - (align - 1)) capacity_overflow();
    void *block = old_size == 0 ? __vorn_alloc(new_size, align) : __vorn_realloc(ptr, old_size, align, new_size);
    if (block == nullptr) __vorn_alloc_error_handler(new_size, align);
    return block;
}

void deallocate(void *ptr, std::size_t size, std::size_t align) noexcept {
    if (size != 0) __vorn_dealloc(ptr, size, align);
}

void capacity_overflow() { VORN_PANIC("capacity overflow"); }

}  // namespace vorn::rt

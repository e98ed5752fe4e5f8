#include "runtime/alloc.hpp"

#include <cstdint>
#include <limits>

#include "runtime/panic.hpp"
#include "vorn/module_abi.h"

namespace vorn::rt {

namespace {

// No block may exceed the signed size range, whatever the allocator would accept.
void check_size(std::size_t size, std::size_t align) {
    if (size > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) - (align - 1)) {
        capacity_overflow();
    }
}

void *checked(void *block, std::size_t size, std::size_t align) {
    if (block == nullptr) __vorn_alloc_error_handler(size, align);
    return block;
}

}  // namespace

void *allocate(std::size_t size, std::size_t align) {
    if (size == 0) return dangling(align);
    check_size(size, align);
    return checked(__vorn_alloc(size, align), size, align);
}

void *allocate_zeroed(std::size_t size, std::size_t align) {
    if (size == 0) return dangling(align);
    check_size(size, align);
    return checked(__vorn_alloc_zeroed(size, align), size, align);
}

void *reallocate(void *ptr, std::size_t old_size, std::size_t align, std::size_t new_size) {
    if (old_size == 0) return allocate(new_size, align);
    if (new_size == 0) {
        deallocate(ptr, old_size, align);
        return dangling(align);
    }
    check_size(new_size, align);
    return checked(__vorn_realloc(ptr, old_size, align, new_size), new_size, align);
}

void deallocate(void *ptr, std::size_t size, std::size_t align) {
    if (size == 0) return;
    __vorn_dealloc(ptr, size, align);
}

void capacity_overflow() { VORN_PANIC("capacity overflow"); }

}  // namespace vorn::rt

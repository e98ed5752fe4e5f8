/*
 * Serves a module's memory requests from the C library heap and keeps two process-wide atomic
 * totals of what it served. A successful allocation adds its size and a reallocation adds the
 * difference, while a release subtracts whatever size its caller passes. The byte total therefore
 * balances only if each block is released with the size it was last given. Buffers the host
 * creates for the module go through the same entry point, so the module's release cancels them
 * out.
 */
#include "host/allocator.hpp"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vorn/module_abi.h"

namespace vorn::host {

namespace {

std::atomic<std::int64_t> held_bytes{0};
std::atomic<std::uint64_t> requests{0};

// malloc already aligns this far; stricter alignments take posix_memalign.
constexpr std::size_t natural_alignment = alignof(std::max_align_t);

void *raw_allocate(std::size_t size, std::size_t align) {
    if (align <= natural_alignment) return std::malloc(size);
    void *block = nullptr;
    // Failure comes back as an error code with the block pointer unspecified, so it is turned into
    // the null that malloc would give.
    if (posix_memalign(&block, align, size) != 0) return nullptr;
    return block;
}

void count_new(std::size_t size) {
    held_bytes.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
    requests.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

AllocatorStats allocator_stats() {
    return {held_bytes.load(std::memory_order_relaxed), requests.load(std::memory_order_relaxed)};
}

std::uint8_t *allocate_shared_buffer(std::uint64_t size) {
    if (size == 0) return nullptr;
    auto *block = static_cast<std::uint8_t *>(__vorn_alloc(size, 1));
    if (block == nullptr) __vorn_alloc_error_handler(size, 1);
    return block;
}

}  // namespace vorn::host

using vorn::host::count_new;
using vorn::host::held_bytes;
using vorn::host::natural_alignment;
using vorn::host::raw_allocate;

extern "C" {

void *__vorn_alloc(size_t size, size_t align) {
    void *block = raw_allocate(size, align);
    if (block != nullptr) count_new(size);
    return block;
}

void *__vorn_alloc_zeroed(size_t size, size_t align) {
    if (align <= natural_alignment) {
        void *block = std::calloc(1, size);
        if (block != nullptr) count_new(size);
        return block;
    }
    // This call already counts the block; calling count_new here as well would count it twice.
    void *block = __vorn_alloc(size, align);
    if (block != nullptr) std::memset(block, 0, size);
    return block;
}

void *__vorn_realloc(void *ptr, size_t old_size, size_t align, size_t new_size) {
    void *block;
    if (align <= natural_alignment) {
        block = std::realloc(ptr, new_size);
    } else {
        block = raw_allocate(new_size, align);
        if (block != nullptr) {
            std::memcpy(block, ptr, old_size < new_size ? old_size : new_size);
            std::free(ptr);
        }
    }
    if (block != nullptr) {
        // Both sizes become signed before the subtraction, so a shrink from 160 to 100 bytes adds
        // -60. After a failure neither total moves and the old block still belongs to the caller.
        held_bytes.fetch_add(static_cast<std::int64_t>(new_size) - static_cast<std::int64_t>(old_size),
                             std::memory_order_relaxed);
        vorn::host::requests.fetch_add(1, std::memory_order_relaxed);
    }
    return block;
}

void __vorn_dealloc(void *ptr, size_t size, size_t /*align*/) {
    std::free(ptr);
    held_bytes.fetch_sub(static_cast<std::int64_t>(size), std::memory_order_relaxed);
}

void __vorn_alloc_error_handler(size_t size, size_t /*align*/) {
    std::fprintf(stderr, "memory allocation of %zu bytes failed\n", size);
    std::fflush(stderr);
    std::abort();
}

}  // extern "C"

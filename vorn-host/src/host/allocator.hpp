// The host's side of the allocator interface: the five functions a module
// imports, backed by the C library, with live counts that tests and the
// host's reports read.
#pragma once

#include <cstdint>

namespace vorn::host {

struct AllocatorStats {
    std::int64_t live_bytes;     // bytes held now through the interface
    std::uint64_t requests;      // allocations and reallocations served
};

AllocatorStats allocator_stats();

// Bytes held now through the interface: what leak checks compare.
inline std::int64_t live_bytes() { return allocator_stats().live_bytes; }

// A block of `size` bytes, alignment 1, from the interface: how the host hands
// the module a buffer that the module will release.
std::uint8_t *allocate_shared_buffer(std::uint64_t size);

}  // namespace vorn::host

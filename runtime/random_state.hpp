// Per-thread random keys for hash maps: drawn once per thread from the
// operating system, then varied so that no two maps of a thread share a key.
#pragma once

#include "runtime/siphash.hpp"

namespace vorn::rt {

// The calling thread's current key; its first half is advanced by one
// afterwards. The first call on a thread draws the key (16 bytes of getrandom).
SipKey next_map_key();

}  // namespace vorn::rt

// Per-thread random keys for hash maps: drawn once per thread from the
// operating system, then varied so that no two maps of a thread share a key.
#pragma once

#include "runtime/siphash.hpp"

namespace vorn::rt {

struct ThreadMapKey {
    bool drawn;
    SipKey key;
};

// Constant-initialised and trivially destructible: the module has no static
// constructors and no TLS destructors, and an access needs no guard.
// Initial-exec, as the metering accumulators are: a fixed offset from the
// thread pointer, with no call to find it.
extern constinit thread_local ThreadMapKey thread_map_key [[gnu::tls_model("initial-exec")]];

// 16 bytes of getrandom as a key.
SipKey draw_map_key();

// The calling thread's current key; its first half is advanced by one
// afterwards. The first call on a thread draws the key. Inline, so that a
// map's constructor and this step return through one flush in metered code.
inline SipKey next_map_key() {
    ThreadMapKey &state = thread_map_key;
    if (!state.drawn) {
        state.key = draw_map_key();
        state.drawn = true;
    }
    SipKey current = state.key;
    state.key.k0 += 1;
    return current;
}

}  // namespace vorn::rt

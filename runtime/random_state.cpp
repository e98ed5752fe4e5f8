// The key lives in a constant-initialised, trivially destructible
// thread_local: the module has no static constructors and no TLS destructors.
#include "runtime/random_state.hpp"

#include <array>
#include <cstdint>

#include "runtime/os_random.hpp"

namespace vorn::rt {

namespace {

struct ThreadKey {
    bool drawn;
    SipKey key;
};

constinit thread_local ThreadKey thread_key{false, {0, 0}};

SipKey draw_key() {
    std::array<std::uint8_t, 16> bytes{};
    fill_os_random(bytes);
    SipKey key{0, 0};
    for (int i = 0; i < 8; ++i) {
        key.k0 |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
        key.k1 |= static_cast<std::uint64_t>(bytes[8 + i]) << (8 * i);
    }
    return key;
}

}  // namespace

SipKey next_map_key() {
    ThreadKey &state = thread_key;
    if (!state.drawn) {
        state.key = draw_key();
        state.drawn = true;
    }
    SipKey current = state.key;
    state.key.k0 += 1;
    return current;
}

}  // namespace vorn::rt

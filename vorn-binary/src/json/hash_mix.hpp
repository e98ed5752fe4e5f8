// The mixing step of the reader's fixed hashes of keys (the key table's and the
// deferred keys'): the high and the low half of a 128-bit product folded together,
// so that every input bit reaches the top bits. A macro, not a function: metered code
// flushes at every call, inlined or not, and pays for each operation written, so the
// product is made once.
#pragma once

#include <cstdint>

#define VORN_HASH_MIX(out, a, b)                                                                          \
    do {                                                                                                  \
        const unsigned __int128 product_ = static_cast<unsigned __int128>(a) * static_cast<unsigned __int128>(b); \
        (out) = static_cast<std::uint64_t>(product_) ^ static_cast<std::uint64_t>(product_ >> 64);        \
    } while (false)

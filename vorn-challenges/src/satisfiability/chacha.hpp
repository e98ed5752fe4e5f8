// The ChaCha block function and a keystream over it, in the layout with a
// 64-bit block counter (words 12-13, low word first) and a 64-bit nonce.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorn::satisfiability {

using ChaChaState = std::array<std::uint32_t, 16>;

// One block: `rounds` rounds (an even number; alternating column and
// diagonal rounds) over `input`, then the input added back word by word.
ChaChaState chacha_block(const ChaChaState &input, int rounds);

// Keystream words in word order, blocks in counter order, from a 32-byte key
// with nonce 0 and counter 0. With Rounds = 20 and counters below 2^32 this is
// the RFC 8439 keystream under an all-zero nonce.
template <int Rounds>
class ChaChaKeystream {
  public:
    explicit ChaChaKeystream(const std::array<std::uint8_t, 32> &key);

    std::uint32_t next_word();

  private:
    void refill();

    ChaChaState input_;
    ChaChaState block_{};
    std::size_t next_ = 16;  // index into block_; 16 means spent
};

using ChaCha12Keystream = ChaChaKeystream<12>;

}  // namespace vorn::satisfiability

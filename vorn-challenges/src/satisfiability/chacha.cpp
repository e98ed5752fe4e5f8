// ChaCha: quarter rounds, the block function and the keystream.
#include "satisfiability/chacha.hpp"

namespace vorn::satisfiability {

namespace {

// "expand 32-byte k" as four little-endian words.
constexpr std::array<std::uint32_t, 4> sigma = {0x61707865, 0x3320646E, 0x79622D32, 0x6B206574};

// bits must lie in 1..31, since a shift by 32 is undefined. For example, rotl(0x80000001, 4) joins
// 0x10 and 0x8 into 0x18.
constexpr std::uint32_t rotl(std::uint32_t value, int bits) {
    return (value << bits) | (value >> (32 - bits));
}

// Works in place, each step using the result of the one before, so the order is fixed. Additions
// wrap modulo 2^32.
void quarter_round(ChaChaState &x, int a, int b, int c, int d) {
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
}

// Four columns, then four diagonals. Calls within a group touch separate words, but the columns
// must be finished before the diagonals mix them.
void double_round(ChaChaState &x) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
}

// Assembling by shifts gives the same word on any host byte order and needs no alignment: bytes 01
// 02 03 04 become 0x04030201.
std::uint32_t load_le32(const std::uint8_t *bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

ChaChaState chacha_block(const ChaChaState &input, int rounds) {
    ChaChaState x = input;
    // Each pass covers two rounds, so 12 rounds take 6 passes.
    for (int i = 0; i < rounds; i += 2) double_round(x);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += input[i];
    return x;
}

template <int Rounds>
ChaChaKeystream<Rounds>::ChaChaKeystream(const std::array<std::uint8_t, 32> &key) {
    static_assert(Rounds > 0 && Rounds % 2 == 0, "ChaCha runs whole double rounds");
    // Words 0-3 take the constants, words 4-11 the key.
    for (std::size_t i = 0; i < 4; ++i) input_[i] = sigma[i];
    for (std::size_t i = 0; i < 8; ++i) input_[4 + i] = load_le32(key.data() + 4 * i);
    for (std::size_t i = 12; i < 16; ++i) input_[i] = 0;  // counter and nonce
}

template <int Rounds>
std::uint32_t ChaChaKeystream<Rounds>::next_word() {
    // next_ starts at 16, so the first call produces the first block.
    if (next_ == block_.size()) refill();
    return block_[next_++];
}

template <int Rounds>
void ChaChaKeystream<Rounds>::refill() {
    // Uses the counter before it is advanced below, so the first block has counter 0.
    block_ = chacha_block(input_, Rounds);
    next_ = 0;
    // The 64-bit counter spans words 12 (low) and 13 (high).
    if (++input_[12] == 0) ++input_[13];
}

// The member templates are defined in this source file, so another round count needs its own
// instantiation here to link.
template class ChaChaKeystream<12>;
template class ChaChaKeystream<20>;

}  // namespace vorn::satisfiability

// Base64 encoding and strict decoding.
#include "satisfiability/text/base64.hpp"

#include <array>
#include <cstdint>

namespace vorn::satisfiability::text {

namespace {

// Converts between raw bytes and base64 text. Both directions collect 24 bits at a time in an
// integer, three bytes on one side and four 6-bit values on the other, and treat a short last
// group separately. The encoder indexes this alphabet, and the decoder uses a reverse table built
// from it, so the two can't disagree.
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> decoding_table() {
    std::array<std::int8_t, 256> table{};
    // Characters outside the alphabet stay at -1. That includes '=', so padding anywhere but at
    // the end is refused.
    for (auto &entry : table) entry = -1;
    // Stops at 64 to leave out the string's terminating null character.
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto sextet = decoding_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::size_t left = bytes.size() - i;
        // The cast to an unsigned byte comes before the shift; a negative char would otherwise set
        // all the higher bits. Absent bytes stay zero: "M" (77) gives the values 19 and 16,
        // written "TQ==".
        std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (left > 1) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (left > 2) group |= static_cast<std::uint8_t>(bytes[i + 2]);
        text.push_back(alphabet[group >> 18 & 63]);
        text.push_back(alphabet[group >> 12 & 63]);
        text.push_back(left > 1 ? alphabet[group >> 6 & 63] : '=');
        text.push_back(left > 2 ? alphabet[group & 63] : '=');
    }
    return text;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    // At most two '=' are taken as padding, so in "A===" the third is still read here and refused.
    // Empty text skips the loop and decodes to an empty string.
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        std::int8_t value = sextet[static_cast<unsigned char>(text[i])];
        if (value < 0) return std::nullopt;
        group = group << 6 | static_cast<std::uint32_t>(value);
        if (i % 4 == 3) {
            bytes.push_back(static_cast<char>(group >> 16));
            bytes.push_back(static_cast<char>(group >> 8));
            bytes.push_back(static_cast<char>(group));
            group = 0;
        }
    }
    if (padding == 1) {  // 18 bits: two bytes
        bytes.push_back(static_cast<char>(group >> 10));
        bytes.push_back(static_cast<char>(group >> 2));
    } else if (padding == 2) {  // 12 bits: one byte
        // For "TQ==" the group is 19 x 64 + 16 = 1232, and dropping the 4 filler bits gives 77,
        // the byte "M".
        bytes.push_back(static_cast<char>(group >> 4));
    }
    return bytes;
}

}  // namespace vorn::satisfiability::text

// Compressed test fixtures made in memory with the same libraries the reader uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::testing {

// One gzip member holding `text`.
std::string gzip(std::string_view text);

// One xz stream holding `text`.
std::string xz(std::string_view text);

// As xz, with a header that asks the decoder for a dictionary of
// `dictionary_bytes`, as a file compressed with a larger dictionary would.
std::string xz_with_dictionary(std::string_view text, std::uint32_t dictionary_bytes);

}  // namespace vorn::testing

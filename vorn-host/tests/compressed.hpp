// Compressed test fixtures made in memory with the same libraries the reader uses.
#pragma once

#include <string>
#include <string_view>

namespace vorn::testing {

// One gzip member holding `text`.
std::string gzip(std::string_view text);

// One xz stream holding `text`.
std::string xz(std::string_view text);

}  // namespace vorn::testing
